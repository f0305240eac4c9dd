// Self-update as the page sees it: the last update view the back end answered and the three commands.
// The download runs as an "app.update" job that the jobs store follows; nothing here records it.
import { create } from "zustand";
import { type AppError, toAppError } from "../core/appError";
import { call, inShell } from "../core/ipc";
import type { UpdateView } from "../core/records";

export type { UpdateView };

export interface UpdateState {
  view: UpdateView | null;
  checking: boolean;
  error: AppError | null;
  check(quiet?: boolean): Promise<void>;
  download(): Promise<void>;
  install(): Promise<void>;
  clearError(): void;
}

export const useUpdate = create<UpdateState>()((set) => ({
  view: null,
  checking: false,
  error: null,
  async check(quiet = false) {
    if (!inShell) return;
    set({ checking: true, error: null });
    try {
      set({ view: await call("update_check") });
    } catch (e) {
      // A quiet check (start-up, end of a download) keeps the previous view and says nothing.
      if (!quiet) set({ error: toAppError(e) });
    } finally {
      set({ checking: false });
    }
  },
  async download() {
    set({ error: null });
    try {
      await call("update_download");
    } catch (e) {
      set({ error: toAppError(e) });
    }
  },
  async install() {
    try {
      await call("update_install");
    } catch (e) {
      set({ error: toAppError(e) });
    }
  },
  clearError() {
    set({ error: null });
  },
}));
