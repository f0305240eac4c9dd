// The one source of module state for the page: the catalogue merged with what is installed, as the back
// end builds it. Install progress lives in the jobs store; the view only carries the job's id.
import { create } from "zustand";
import { translate } from "../i18n";
import { type ModulesView, type ModuleView, text } from "../core/catalog";
import { confirmBox } from "../core/dialog";
import { type AppError, toAppError } from "../core/appError";
import { call, inShell, listen } from "../core/ipc";

export interface ModulesState {
  view: ModulesView | null;
  error: AppError | null;
  refreshing: boolean;
  init(): Promise<void>;
  reload(): Promise<void>;
  refresh(): Promise<void>;
  install(id: string): Promise<void>;
  rollback(m: ModuleView): Promise<void>;
  uninstall(m: ModuleView): Promise<void>;
  clearError(): void;
}

const NO_MODULES: readonly ModuleView[] = Object.freeze([]);

/** The module list; while nothing has arrived, the same empty list every time. */
export function selectModules(s: Pick<ModulesState, "view">): readonly ModuleView[] {
  return s.view?.modules ?? NO_MODULES;
}

let started = false;

export const useModules = create<ModulesState>()((set, get) => {
  // Every operation clears the error first, so a reload after an event also removes a stale banner.
  async function guard(action: () => Promise<void>): Promise<void> {
    set({ error: null });
    try {
      await action();
    } catch (e) {
      set({ error: toAppError(e) });
    }
  }

  return {
    view: null,
    error: null,
    refreshing: false,

    async init() {
      if (!inShell || started) return;
      started = true;
      try {
        await listen("modules:changed", () => void get().reload());
      } catch (e) {
        set({ error: toAppError(e) });
        return;
      }
      await get().reload();
    },

    reload: () =>
      guard(async () => {
        set({ view: await call("modules_list") });
      }),

    async refresh() {
      set({ refreshing: true });
      try {
        await guard(async () => {
          set({ view: await call("modules_refresh") });
        });
      } finally {
        set({ refreshing: false });
      }
    },

    install: (id) =>
      guard(async () => {
        await call("module_install", { id });
      }),

    rollback: (m) =>
      guard(async () => {
        set({ view: await call("module_rollback", { id: m.id }) });
      }),

    uninstall: (m) =>
      guard(async () => {
        const confirmed = await confirmBox({
          title: translate("modules.uninstall"),
          message: translate("modules.uninstallConfirm", { name: text(m.name) }),
          confirm: translate("modules.uninstallOk"),
          cancel: translate("common.cancel"),
        });
        if (confirmed) set({ view: await call("module_uninstall", { id: m.id }) });
      }),

    clearError: () => set({ error: null }),
  };
});
