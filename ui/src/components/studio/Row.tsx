// One file of "Ajouter des pistes": a checkbox row with its cover, title, artist and length. Memoised, so
// that a toggle redraws only the row it changed.
import { memo } from "react";
import type { Translate } from "../../i18n";
import { formatLength } from "../../core/format";
import { displayTitle, type LibraryFile } from "../../stores/library";
import { ROW_ATTRIBUTE } from "../windowing";
import { Cover } from "../Cover";

export const Row = memo(function Row({
  file,
  on,
  toggle,
  t,
}: {
  file: LibraryFile;
  on: boolean;
  toggle: (id: number) => void;
  t: Translate;
}) {
  const title = displayTitle(file);
  const artist = file.artist ?? file.format;
  const rowProps = { [ROW_ATTRIBUTE]: "" };
  return (
    <li {...rowProps}>
      <button
        type="button"
        role="checkbox"
        aria-checked={on}
        className={on ? "add-tracks__row add-tracks__row--on" : "add-tracks__row"}
        onClick={() => toggle(file.id)}
      >
        <Cover path={file.cover} size={32} />
        <span className="add-tracks__title" title={title}>
          {title}
          {file.duplicate && <span className="add-tracks__duplicate">{t("library.duplicate")}</span>}
        </span>
        <span className="add-tracks__artist" title={artist}>
          {artist}
        </span>
        <span className="add-tracks__time tabular">{formatLength(file.durationMs / 1000)}</span>
      </button>
    </li>
  );
});
