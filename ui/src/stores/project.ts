// The open project as the page sees it, the list of known projects, the peaks of the open project's
// tracks and the last failure. The back end owns the document: an edit is shown at once, the whole edited
// document is sent, and the back end's answer becomes the reference state. Answers that a newer numbered
// request has overtaken are dropped, so a dragged fader is never pulled back by an older answer.
// Each concern's actions live in project/; this file gathers them into the store.
import { useMemo } from "react";
import { create } from "zustand";
import { inShell, listen } from "../core/ipc";
import { twinFolders } from "../core/twins";
import type { ProjectSummary, ProjectView } from "../core/records";
import { setPlaybackSpeed, usePlayer } from "./player";
import { catalogueActions, liveList } from "./project/catalogue";
import { editingActions } from "./project/editing";
import { engineActions, engineHolds, playbackSpeed } from "./project/engine";
import { projectKit } from "./project/kit";
import { mixExportActions } from "./project/mixExport";
import { openingActions } from "./project/opening";
import type { ProjectState } from "./project/state";
import { versionActions } from "./project/versions";

export type {
  Codec,
  ExportFormat,
  ConvertOptions,
  FfmpegView,
  TrackSource,
  Track,
  ProjectDocument,
  ProjectView,
  ProjectSummary,
  VersionInfo,
} from "../core/records";
export type { ExportJob, ProjectState, ViewCommand } from "./project/state";
export { CODEC_EXT, fileSafeName, proposedExportPath } from "./project/mixExport";
export { COMPOSITE_POINTS, compositePeaks, PEAK_FRAMES, peakKey } from "./project/peaks";
export { liveList };

export const useProject = create<ProjectState>()((set, get) => {
  const kit = projectKit(set, get);
  return {
    list: [],
    listLoaded: false,
    current: null,
    peaks: new Map(),
    versions: null,
    error: null,
    exportError: null,
    exportJob: null,

    async init() {
      if (!inShell) {
        set({ listLoaded: true });
        return;
      }
      try {
        await listen("projects:changed", () => void get().refreshList());
        await listen("project:state", (payload: Partial<ProjectView> | null) => {
          const current = get().current;
          if (!current || !payload || payload.path !== current.path) return;
          set({
            current: {
              ...current,
              autosavedAt: payload.autosavedAt ?? null,
              autosaveError: payload.autosaveError ?? null,
            },
          });
        });
      } catch {
        return;
      }
      await kit.reload();
      await get().refreshList();
    },

    ...openingActions(kit),
    ...editingActions(kit),
    ...versionActions(kit),
    ...catalogueActions(kit),
    ...mixExportActions(kit),
    ...engineActions(kit),

    clearError() {
      set({ error: null });
    },

    clearExportError() {
      set({ exportError: null });
    },
  };
});

/** The project list as the pages show it (`liveList`), drawn again when the list or the open project change. */
export function useProjectList(): ProjectSummary[] {
  const list = useProject((s) => s.list);
  const current = useProject((s) => s.current);
  return useMemo(() => liveList(list, current), [list, current]);
}

/**
 * What tells each listed project from the others of its name, by path (`twinFolders` of the list as the
 * pages show it, so the open project goes by the name it has now); a project without a twin is absent.
 */
export function useTwinFolders(): ReadonlyMap<string, string> {
  const list = useProjectList();
  return useMemo(() => twinFolders(list), [list]);
}

/** The engine holds the open project, playing or not. */
export function engineOnProject(): boolean {
  return engineHolds(useProject.getState().current);
}

// The engine plays the open project at its speed, so the interpolated head does too.
setPlaybackSpeed((state) => playbackSpeed(useProject.getState().current, state));

/** The studio's play/pause: the engine's toggle when it holds the project, else load and play it. */
export function studioToggle(): void {
  if (engineOnProject()) usePlayer.getState().toggle();
  else void useProject.getState().ensureEngine(true);
}
