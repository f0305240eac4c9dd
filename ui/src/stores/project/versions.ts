// The open project's named versions: listed, made from the document as it stands, restored.
import { call } from "../../core/ipc";
import type { ProjectKit } from "./kit";
import type { ProjectState } from "./state";

type Versions = Pick<ProjectState, "loadVersions" | "createVersion" | "restoreVersion">;

export function versionActions({ set, mutate, guard }: ProjectKit): Versions {
  return {
    async loadVersions() {
      const got = await guard(() => call("project_versions"));
      if (got.ok) set({ versions: got.value });
    },

    async createVersion(label) {
      const got = await guard(() => call("project_version_create", { label }));
      if (got.ok) set({ versions: got.value });
    },

    restoreVersion: (id) => mutate("project_version_restore", { id }),
  };
}
