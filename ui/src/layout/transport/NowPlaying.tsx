// The bar's left end: the cover, title and artist of the playing file, the open project's name and track
// count while the engine holds it, or the idle texts.
import { useT } from "../../i18n";
import { displayTitle, useLibrary } from "../../stores/library";
import { usePlayer } from "../../stores/player";
import { Cover } from "../../components/Cover";
import { usePlayingProject } from "./usePlayingProject";

export function NowPlaying() {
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
