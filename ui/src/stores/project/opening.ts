// Opening and closing: one project is open at a time, so every way in first closes the open one,
// offering to save it.
import { translate } from "../../i18n";
import { toAppError } from "../../core/appError";
import { call } from "../../core/ipc";
import { callView, LEFT_BEHIND, type ProjectKit } from "./kit";
import type { ProjectState } from "./state";

type Opening = Pick<
  ProjectState,
  "create" | "open" | "openFolder" | "openWith" | "updateWith" | "close" | "confirmLeave"
>;

export function openingActions({ set, get, receive, guard, overtake, leave }: ProjectKit): Opening {
  return {
    async create(name) {
      if (!(await get().close())) return false;
      const got = await guard(() => call("project_create", { name: name.trim() }));
      if (!got.ok) return false;
      receive(got.value);
      return true;
    },

    async open(path) {
      if (get().current?.path === path) return true;
      if (!(await get().close())) return false;
      const got = await guard(() => call("project_open", { path }));
      if (!got.ok) return false;
      receive(got.value);
      return true;
    },

    async openFolder() {
      let picked: string | string[] | null;
      try {
        picked = await call("plugin:dialog|open", {
          title: translate("projects.openFolder"),
          directory: true,
          multiple: false,
        });
      } catch (e) {
        set({ error: toAppError(e) });
        return false;
      }
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return false;
      return get().open(path);
    },

    async openWith(cmd, ...args) {
      if (!(await get().close())) return false;
      const got = await guard(() => callView(cmd, ...args));
      if (!got.ok) return false;
      receive(got.value);
      return true;
    },

    async updateWith(cmd, ...args) {
      overtake();
      const got = await guard(() => callView(cmd, ...args));
      if (!got.ok) return false;
      receive(got.value);
      return true;
    },

    async close() {
      const view = get().current;
      if (!view) return true;
      const choice = await leave();
      if (choice === "cancel") return false;
      if (choice === "save" && !(await get().save())) return false;
      // A clean project with a pending recovery keeps it: the user did not choose to throw it away.
      const after = get().current;
      const discard = choice === "discard" && !(after && !after.dirty && after.recoverable !== null);
      const got = await guard(() => call("project_close", { discard }));
      if (!got.ok) return false;
      set({ current: null, ...LEFT_BEHIND });
      return true;
    },

    async confirmLeave() {
      const choice = await leave();
      if (choice === "cancel") return false;
      if (choice === "save") return get().save();
      return true;
    },
  };
}
