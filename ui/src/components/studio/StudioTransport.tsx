// The studio's play button and position: the engine's while it holds the open project, else the document's.
import { useEffect, useState } from "react";
import { useT } from "../../i18n";
import { formatClock } from "../../core/format";
import { livePosition, usePlayer } from "../../stores/player";
import { type ProjectView, studioToggle, useProject } from "../../stores/project";
import { Button } from "../Button";
import { Pause, Play } from "../icons";

function usePosition(view: ProjectView): number {
  const state = usePlayer((s) => s.state);
  const receivedAt = usePlayer((s) => s.receivedAt);
  const onProject = state.project === view.path;
  const [, tick] = useState(0);
  useEffect(() => {
    if (!(onProject && state.playing)) return;
    const id = setInterval(() => tick((n) => n + 1), 250);
    return () => clearInterval(id);
  }, [onProject, state.playing]);
  if (!onProject) return view.document.playhead;
  return state.playing ? livePosition(state, receivedAt) : state.position;
}

export function StudioTransport({ view }: { view: ProjectView }) {
  const t = useT();
  const state = usePlayer((s) => s.state);
  const position = usePosition(view);
  const playing = state.project === view.path && state.playing;
  const playable = view.document.tracks.some((tr) => !view.missing.includes(tr.id));
  const label = playing ? t("transport.pause") : t("studio.playProject");
  return (
    <div className="studio-transport">
      <Button
        disabled={!playable}
        aria-label={t("studio.toStart")}
        title={t("studio.toStart")}
        onClick={async () => {
          if (await useProject.getState().ensureEngine(false)) usePlayer.getState().seek(0);
        }}
      >
        |◀
      </Button>
      <Button
        variant="primary"
        disabled={!playable}
        aria-label={label}
        title={`${label} (${t("transport.spaceKey")})`}
        onClick={() => studioToggle()}
      >
        {playing ? <Pause size={18} /> : <Play size={18} />}
      </Button>
      <span className="studio-transport__clock">{formatClock(position)}</span>
    </div>
  );
}
