// The bar's left end: the cover, title and artist of the playing file, the open project's name and track
// count while the engine holds it (and its folder when another project has its name), or the idle texts.
import { useT } from "../../i18n";
import { displayTitle, useLibrary } from "../../stores/library";
import { usePlayer } from "../../stores/player";
import { useProject, useTwinFolders } from "../../stores/project";
import { Cover } from "../../components/Cover";
import { usePlayingProject } from "./usePlayingProject";

export function NowPlaying() {
  const t = useT();
  const project = usePlayingProject();
  const path = useProject((s) => s.current?.path);
  const twins = useTwinFolders();
  const folder = project !== null && path !== undefined ? twins.get(path) : undefined;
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
          <span className="now-playing__title" title={folder === undefined ? title : `${title}\n${path}`}>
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
        {folder !== undefined && (
          // Twins' folders differ at their end ("Répétition (2).zorvane"): where the bar is short, the
          // folder gives up its start, never the end that tells the twins apart.
          <span className="now-playing__detail now-playing__folder" title={path}>
            <bdi dir="ltr">{folder}</bdi>
          </span>
        )}
      </div>
    </div>
  );
}
