// The transport buttons: stop, play or pause, the whole-file loop and the A-B section loop; all disabled
// while nothing is loaded.
import { useT } from "../../i18n";
import { isWholeLoop, usePlayer } from "../../stores/player";
import { Loop, Pause, Play, Stop } from "../../components/icons";
import { usePlayingProject } from "./usePlayingProject";

export function Transport() {
  const t = useT();
  const project = usePlayingProject();
  const noFile = usePlayer((s) => s.state.fileId === null);
  const idle = noFile && project === null;
  const playing = usePlayer((s) => s.state.playing);
  const whole = usePlayer((s) => isWholeLoop(s.state.looped, s.state.duration));
  const section = usePlayer((s) => s.state.looped !== null && !isWholeLoop(s.state.looped, s.state.duration));
  const pending = usePlayer((s) => s.pointA !== null);
  const { stop, toggle, toggleLoop, markAB } = usePlayer.getState();

  const playLabel = playing ? t("transport.pause") : t("transport.play");
  const abLabel = section ? t("transport.loopClear") : pending ? t("transport.loopB") : t("transport.loopA");
  return (
    <div className="transport__buttons">
      <button
        type="button"
        className="transport__button"
        aria-label={t("transport.stop")}
        title={t("transport.stop")}
        disabled={idle}
        onClick={stop}
      >
        <Stop size={20} />
      </button>
      <button
        type="button"
        className="transport__play"
        aria-label={playLabel}
        title={idle ? t("transport.idleHint") : `${playLabel} (${t("transport.spaceKey")})`}
        disabled={idle}
        onClick={toggle}
      >
        {playing ? <Pause size={26} /> : <Play size={26} />}
      </button>
      <button
        type="button"
        className="transport__button"
        aria-label={t("transport.loop")}
        title={t("transport.loop")}
        aria-pressed={whole}
        disabled={idle}
        onClick={toggleLoop}
      >
        <Loop size={20} />
      </button>
      <button
        type="button"
        className="transport__button transport__ab"
        aria-label={abLabel}
        title={abLabel}
        aria-pressed={section || pending}
        disabled={idle}
        onClick={markAB}
      >
        {pending ? "A–…" : "A–B"}
      </button>
    </div>
  );
}
