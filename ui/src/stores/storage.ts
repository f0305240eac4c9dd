// Where the data lives and how much the cache holds, and the cache's emptying (a "cache.trim" job that
// the jobs store follows). Both reject with the back end's AppError.
import { create } from "zustand";
import { call } from "../core/ipc";
import type { StorageInfo } from "../core/records";

export interface StorageState {
  info: StorageInfo | null;
  load(): Promise<void>;
  clearCache(): Promise<void>;
}

export const useStorage = create<StorageState>()((set) => ({
  info: null,
  async load() {
    set({ info: await call("storage_info") });
  },
  async clearCache() {
    await call("cache_clear");
  },
}));
