// A module record as the back end sends it, for tests.
import type { ModuleView } from "../core/catalog";

export function moduleView(id: string, patch: Partial<ModuleView> = {}): ModuleView {
  return {
    id,
    name: { fr: id },
    summary: { fr: "" },
    description: {},
    categories: [],
    plannedPhase: null,
    status: "installed",
    version: "1.0.0",
    previousVersion: null,
    entry: "ui/index.js",
    permissions: [],
    dependencies: {},
    availableVersion: null,
    availableSize: null,
    blocked: null,
    error: null,
    jobId: null,
    ...patch,
  };
}
