// What the bar shows as playing: the open project, while the engine holds it.
import { usePlayer } from "../../stores/player";
import { useProject } from "../../stores/project";

/** The open project's document while the engine holds that project, else null. */
export function usePlayingProject() {
  const engineProject = usePlayer((s) => s.state.project);
  return useProject((s) => (s.current !== null && s.current.path === engineProject ? s.current.document : null));
}
