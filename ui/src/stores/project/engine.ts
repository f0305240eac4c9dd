// The engine and the open project: whether it holds the project, loading the project into it, and the
// speed the play head moves at while it plays it.
import { call } from "../../core/ipc";
import type { PlayerState, ProjectView } from "../../core/records";
import { usePlayer } from "../player";
import type { ProjectKit } from "./kit";
import type { ProjectState } from "./state";

/** The engine holds this project, playing or not. */
export function engineHolds(view: ProjectView | null): boolean {
  return view !== null && usePlayer.getState().state.project === view.path;
}

/** The engine plays the open project at its speed, anything else at 1. */
export function playbackSpeed(view: ProjectView | null, state: PlayerState): number {
  const speed = view !== null && state.project === view.path ? view.document.speed : 1;
  return speed > 0 ? speed : 1;
}

export function engineActions({ get, guard }: ProjectKit): Pick<ProjectState, "ensureEngine"> {
  return {
    async ensureEngine(autoplay) {
      if (engineHolds(get().current)) return true;
      const got = await guard(() => call("studio_load", { autoplay }));
      return got.ok;
    },
  };
}
