// One library file in the drawer: cover with its play button, title and artist, duration, and the
// actions shown while the row is hovered or holds the focus.
import { memo } from "react";
import type { Translate } from "../../i18n";
import { formatLength } from "../../core/format";
import { displayTitle, type LibraryFile, useLibrary } from "../../stores/library";
import { usePlayer } from "../../stores/player";
import { useProject } from "../../stores/project";
import { useUi } from "../../stores/ui";
import { ROW_ATTRIBUTE } from "../../components/windowing";
import { Cover } from "../../components/Cover";
import { List, Pause, Play, Plus, Trash } from "../../components/icons";

export interface LibraryRowProps {
  file: LibraryFile;
  /** The player's loaded file. */
  current: boolean;
  /** The loaded file and it plays. */
  playing: boolean;
  /** A project is open, so the file can become one of its tracks. */
  projectOpen: boolean;
  t: Translate;
}

export const LibraryRow = memo(function LibraryRow({ file, current, playing, projectOpen, t }: LibraryRowProps) {
  const name = displayTitle(file);
  const play = () => void usePlayer.getState().playFile(file.id);
  const playLabel = playing ? t("library.pauseTrack", { name }) : t("library.playTrack", { name });
  const classes = `lib-row${current ? " lib-row--current" : ""}${file.missing ? " lib-row--missing" : ""}`;
  const rowProps = { [ROW_ATTRIBUTE]: "" };
  return (
    <li
      {...rowProps}
      className={classes}
      aria-current={current ? "true" : undefined}
      onDoubleClick={file.missing ? undefined : play}
    >
      <span className="lib-row__cover">
        <Cover path={file.cover} size={36} />
        {!file.missing && (
          <button type="button" className="lib-row__play" aria-label={playLabel} title={playLabel} onClick={play}>
            {playing ? <Pause size={18} /> : <Play size={18} />}
          </button>
        )}
      </span>
      <span className="lib-row__text" title={file.path}>
        <span className="lib-row__title">{name}</span>
        <span className="lib-row__detail">
          {file.missing ? (
            t("library.missing")
          ) : file.duplicate ? (
            // The same content twice: the mark, and the file name that tells the copies apart.
            <>
              <span className="lib-row__duplicate">{t("library.duplicate")}</span> · {file.name}
            </>
          ) : file.artist !== null && file.artist !== "" ? (
            file.artist
          ) : (
            t("library.unknownArtist")
          )}
        </span>
      </span>
      <span className="lib-row__duration tabular">{formatLength(file.durationMs / 1000)}</span>
      <span className="lib-row__actions">
        {!file.missing && (
          <button
            type="button"
            className="icon-button"
            aria-label={t("drawer.enqueue", { name })}
            title={t("drawer.enqueue", { name })}
            onClick={() => useUi.getState().enqueue(file.id)}
          >
            <List size={18} />
          </button>
        )}
        {projectOpen && !file.missing && (
          <button
            type="button"
            className="icon-button"
            aria-label={t("drawer.addToProject", { name })}
            title={t("drawer.addToProject", { name })}
            onClick={() => void useProject.getState().addTracks([file.id])}
          >
            <Plus size={18} />
          </button>
        )}
        <button
          type="button"
          className="icon-button"
          aria-label={t("library.removeTrack", { name })}
          title={t("library.removeTrack", { name })}
          onClick={() => void useLibrary.getState().remove(file)}
        >
          <Trash size={18} />
        </button>
      </span>
    </li>
  );
});
