// Editing the open project: an edit is shown at once and the whole edited document sent; undo, redo,
// saving, the recoveries, added tracks and a moved source put back in place.
import { translate } from "../../i18n";
import { toAppError } from "../../core/appError";
import { call } from "../../core/ipc";
import { messageBox, type ProjectKit } from "./kit";
import type { ProjectState } from "./state";

type Editing = Pick<
  ProjectState,
  "apply" | "undo" | "redo" | "save" | "recover" | "recoverTakes" | "addTracks" | "relink"
>;

export function editingActions({ set, get, receive, mutate, guard }: ProjectKit): Editing {
  return {
    apply(change, gesture) {
      const view = get().current;
      if (!view) return;
      const doc = structuredClone(view.document);
      change(doc);
      set({ current: { ...view, document: doc, dirty: true, canUndo: true } });
      void mutate("project_apply", { document: doc, gesture: gesture ?? null });
    },

    undo: () => mutate("project_undo"),
    redo: () => mutate("project_redo"),

    async save() {
      const got = await guard(() => call("project_save"));
      if (!got.ok) return false;
      receive(got.value);
      return true;
    },

    recover: (accept) => mutate("project_recover", { accept }),
    recoverTakes: (accept) => mutate("project_recover_takes", { accept }),
    addTracks: (fileIds) => mutate("project_add_tracks", { fileIds }),

    async relink(trackId) {
      const track = get().current?.document.tracks.find((t) => t.id === trackId);
      if (!track) return;
      let extensions: string[];
      try {
        extensions = await call("library_extensions");
      } catch {
        return;
      }
      const picked = await guard(() =>
        call("plugin:dialog|open", {
          title: translate("studio.relinkTitle", { name: track.name }),
          multiple: false,
          directory: false,
          filters: [{ name: translate("library.audioFiles"), extensions }],
        }),
      );
      if (!picked.ok || picked.value === null) return;
      const path = Array.isArray(picked.value) ? picked.value[0] : picked.value;
      if (!path) return;
      try {
        receive(await call("project_relink", { trackId, path, force: false }));
      } catch (e) {
        const error = toAppError(e);
        if (error.code !== "project.relinkMismatch") {
          set({ error });
          return;
        }
        const anyway = translate("studio.relinkAnyway");
        const answer = await guard(() =>
          messageBox(translate("studio.relink"), translate("studio.relinkMismatch", { name: track.name }), [
            anyway,
            translate("common.cancel"),
          ]),
        );
        if (answer.ok && (answer.value === anyway || answer.value === "Ok")) {
          await mutate("project_relink", { trackId, path, force: true });
        }
      }
    },
  };
}
