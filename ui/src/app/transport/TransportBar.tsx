// The strip along the bottom of every screen: what plays, the transport, the clocks around the waveform,
// the output level, the volume and the jobs. It renders once a second for its clock; the waveform and the
// meter follow the player on their own.
import { useT } from "../../i18n";
import { formatClock } from "../../core/format";
import { tMessage } from "../../core/messages";
import { displayTitle, useLibrary } from "../../core/library";
import { isWholeLoop, usePlayer } from "../../core/player";
import { useProject } from "../../core/project";
import { ErrorBanner } from "../../ui/controls";
import { Cover } from "../../ui/Cover";
import { Loop, Pause, Play, Stop } from "../../ui/icons";
import { JobsIndicator } from "../jobs/JobsIndicator";
import { LevelMeter } from "./LevelMeter";
import { VolumeControl } from "./VolumeControl";
import { WaveformSeek } from "./WaveformSeek";
import "./transport.css";

/** The open project's document while the engine holds that project, else null. */
function usePlayingProject() {
  const engineProject = usePlayer((s) => s.state.project);
  return useProject((s) => (s.current !== null && s.current.path === engineProject ? s.current.document : null));
}

function NowPlaying() {
  const t = useT();
  const project = usePlayingProject();
  const fileId = usePlayer((s) => s.state.fileId);
  const found = useLibrary((s) => (fileId === null ? undefined : s.files.find((f) => f.id === fileId)));
  const file = project === null ? found : undefined;
  const title = project !== null ? project.name : file !== undefined ? displayTitle(file) : null;
  const detail =
    project !== null
      ? t("transport.projectTracks", { count: project.tracks.length })
      : file !== undefined
        ? file.artist !== null && file.artist !== ""
          ? file.artist
          : file.format
        : null;
  return (
    <div className="now-playing">
      <Cover path={file?.cover ?? null} size={44} />
      <div className="now-playing__text">
        {title !== null ? (
          <span className="now-playing__title" title={title}>
            {title}
          </span>
        ) : (
          <span className="now-playing__title now-playing__title--idle">{t("transport.idle")}</span>
        )}
        {detail !== null ? (
          <span className="now-playing__detail" title={detail}>
            {detail}
          </span>
        ) : (
          <span className="now-playing__detail" title={t("transport.idleHint")}>
            {t("transport.idleShort")}
          </span>
        )}
      </div>
    </div>
  );
}

function Transport() {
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
      <button type="button" className="transport__button" aria-label={t("transport.stop")} title={t("transport.stop")} disabled={idle} onClick={stop}>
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

function Position() {
  // Whole seconds of the last received position: one render a second while playing.
  const seconds = usePlayer((s) => Math.floor(s.state.position));
  const duration = usePlayer((s) => s.state.duration);
  return (
    <div className="transport__position">
      <span className="transport__clock tabular">{formatClock(seconds)}</span>
      <WaveformSeek />
      <span className="transport__clock tabular">{formatClock(duration)}</span>
    </div>
  );
}

function PlayerError() {
  const t = useT();
  const error = usePlayer((s) => s.error);
  const clearError = usePlayer((s) => s.clearError);
  if (error === null) return null;
  return (
    <div className="transport__error">
      <ErrorBanner message={tMessage(error)} onClose={clearError} closeText={t("common.close")} />
    </div>
  );
}

export function TransportBar() {
  const t = useT();
  return (
    <section className="transport" aria-label={t("transport.label")}>
      <PlayerError />
      <NowPlaying />
      <Transport />
      <Position />
      <LevelMeter />
      <VolumeControl />
      <JobsIndicator />
    </section>
  );
}
