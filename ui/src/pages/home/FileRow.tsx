// One recently played file; a click plays it, unless it is gone from the disk.
import { useT } from "../../i18n";
import { formatLength } from "../../core/format";
import { displayTitle, type LibraryFile } from "../../stores/library";
import { usePlayer } from "../../stores/player";
import { Cover } from "../../components/Cover";

export function FileRow({ file }: { file: LibraryFile }) {
  const t = useT();
  return (
    <button
      type="button"
      className="home__row"
      disabled={file.missing}
      onClick={() => void usePlayer.getState().playFile(file.id)}
    >
      <Cover path={file.cover} size={36} />
      <span className="home__row-text">
        <span className="home__row-name" title={displayTitle(file)}>
          {displayTitle(file)}
        </span>
        <span className="home__row-sub">{file.missing ? t("library.missing") : (file.artist ?? file.format)}</span>
      </span>
      <span className="home__row-end tabular">{formatLength(file.durationMs / 1000)}</span>
    </button>
  );
}
