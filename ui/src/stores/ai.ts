// The AI engine and its separation models as the settings page shows them: the last views the back end
// answered and the commands that change them. Installs run as jobs that the jobs store follows; the views
// are read again on "ai:changed". Every action rejects with the back end's AppError.
import { create } from "zustand";
import { call, inShell, listen, type Unlisten } from "../core/ipc";
import type { ModelView, RuntimeView, Variant } from "../core/records";

export interface AiState {
  runtime: RuntimeView | null;
  models: ModelView[];
  loadRuntime(): Promise<void>;
  loadModels(): Promise<void>;
  installRuntime(variant: Variant): Promise<void>;
  checkRuntime(): Promise<void>;
  removeRuntime(): Promise<void>;
  installModel(id: string): Promise<void>;
  removeModel(id: string): Promise<void>;
}

export const useAi = create<AiState>()((set) => ({
  runtime: null,
  models: [],
  async loadRuntime() {
    set({ runtime: await call("ai_runtime") });
  },
  async loadModels() {
    set({ models: await call("ai_models") });
  },
  async installRuntime(variant) {
    await call("ai_runtime_install", { variant });
  },
  async checkRuntime() {
    set({ runtime: await call("ai_runtime_check") });
  },
  async removeRuntime() {
    set({ runtime: await call("ai_runtime_remove") });
  },
  async installModel(id) {
    await call("ai_model_install", { id });
  },
  async removeModel(id) {
    set({ models: await call("ai_model_remove", { id }) });
  },
}));

/**
 * Calls `reload` on every "ai:changed" and once the subscription is in place (so nothing sent in between
 * is missed); the returned function stops it, even before it is in place. Nothing outside the shell.
 */
export function watchAiChanged(reload: () => void): () => void {
  if (!inShell) return () => undefined;
  let unlisten: Unlisten | null = null;
  let live = true;
  void listen("ai:changed", () => live && reload()).then((u) => {
    if (live) unlisten = u;
    else u();
    if (live) reload();
  });
  return () => {
    live = false;
    unlisten?.();
  };
}
