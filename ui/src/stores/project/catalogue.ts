// The projects known on disk: the list as the pages show it, and what is done to a project from it
// (rename, duplicate, forget, archive out and in).
import { translate } from "../../i18n";
import { call } from "../../core/ipc";
import type { ProjectSummary, ProjectView } from "../../core/records";
import type { ProjectKit } from "./kit";
import type { ProjectState } from "./state";

/**
 * The list with the open project as it stands, not as last saved: its name, tracks and length follow
 * the open document (a project of 32 unsaved tracks is not "Aucune piste"). A new list only when needed.
 */
export function liveList(list: ProjectSummary[], current: ProjectView | null): ProjectSummary[] {
  if (current === null) return list;
  const doc = current.document;
  const durationMs = doc.tracks.reduce((longest, t) => Math.max(longest, t.source.durationMs), 0);
  return list.map((p) =>
    p.path === current.path && p.error === null
      ? { ...p, name: doc.name, trackCount: doc.tracks.length, durationMs, open: true }
      : p,
  );
}

type Catalogue = Pick<
  ProjectState,
  "refreshList" | "rename" | "duplicate" | "forget" | "exportArchive" | "importArchive"
>;

export function catalogueActions({ set, receive, guard }: ProjectKit): Catalogue {
  return {
    async refreshList() {
      const got = await guard(() => call("projects_list"));
      if (got.ok) set({ list: got.value, listLoaded: true });
    },

    async rename(path, name) {
      const got = await guard(() => call("project_rename", { path, name: name.trim() }));
      if (got.ok && got.value && typeof got.value === "object" && "document" in got.value) receive(got.value);
    },

    async duplicate(path) {
      await guard(() => call("project_duplicate", { path }));
    },

    async forget(path) {
      await guard(() => call("project_forget", { path }));
    },

    async exportArchive(project, withSources) {
      const filter = { name: translate("projects.archive"), extensions: ["zip"] };
      const dest = await guard(() =>
        call("plugin:dialog|save", {
          title: translate(withSources ? "projects.exportWithSources" : "projects.exportLight"),
          defaultPath: `${project.name}.zorvane.zip`,
          filters: [filter],
        }),
      );
      if (!dest.ok || !dest.value) return;
      const target = dest.value;
      await guard(() => call("project_export", { path: project.path, dest: target, withSources }));
    },

    async importArchive() {
      const picked = await guard(() =>
        call("plugin:dialog|open", {
          title: translate("projects.import"),
          multiple: false,
          directory: false,
          filters: [{ name: translate("projects.archive"), extensions: ["zip"] }],
        }),
      );
      if (!picked.ok || picked.value === null) return;
      const archive = Array.isArray(picked.value) ? picked.value[0] : picked.value;
      if (!archive) return;
      await guard(() => call("project_import", { archive }));
    },
  };
}
