// The drawer's list of files: only the rows in view (and 12 on each side) are rendered.
import { useRef } from "react";
import { useT } from "../../i18n";
import type { LibraryFile } from "../../stores/library";
import { usePlayer } from "../../stores/player";
import { useProject } from "../../stores/project";
import { useWindowedRows } from "../../components/windowing";
import { LibraryRow } from "./LibraryRow";

/** Row height in pixels; the rendered row is measured and wins. */
export const ROW = 56;

export function Rows({ files }: { files: LibraryFile[] }) {
  const t = useT();
  const list = useRef<HTMLUListElement>(null);
  const { start, end, padTop, padBottom } = useWindowedRows(files.length, list, ROW);
  const fileId = usePlayer((s) => s.state.fileId);
  const playing = usePlayer((s) => s.state.playing);
  const projectOpen = useProject((s) => s.current !== null);
  return (
    <ul ref={list} className="lib-list">
      {padTop > 0 && <li className="lib-list__spacer" style={{ height: padTop }} aria-hidden="true" />}
      {files.slice(start, end).map((file) => (
        <LibraryRow
          key={file.id}
          file={file}
          current={file.id === fileId}
          playing={file.id === fileId && playing}
          projectOpen={projectOpen}
          t={t}
        />
      ))}
      {padBottom > 0 && <li className="lib-list__spacer" style={{ height: padBottom }} aria-hidden="true" />}
    </ul>
  );
}
