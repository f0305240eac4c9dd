// The list of "Ajouter des pistes": only the rows in view (and 12 on each side) are rendered.
import { useRef } from "react";
import { useT } from "../../i18n";
import type { LibraryFile } from "../../stores/library";
import { useWindowedRows } from "../windowing";
import { Row } from "./Row";

/** Estimated row height in pixels; the rendered row is measured and wins. */
const ROW = 46;

export function Rows({
  files,
  chosen,
  toggle,
}: {
  files: LibraryFile[];
  chosen: ReadonlySet<number>;
  toggle: (id: number) => void;
}) {
  const t = useT();
  const list = useRef<HTMLUListElement>(null);
  const { start, end, padTop, padBottom } = useWindowedRows(files.length, list, ROW);
  return (
    <div className="add-tracks__scroller">
      <ul ref={list} className="add-tracks__list">
        {padTop > 0 && <li className="add-tracks__spacer" style={{ height: padTop }} aria-hidden="true" />}
        {files.slice(start, end).map((f) => (
          <Row key={f.id} file={f} on={chosen.has(f.id)} toggle={toggle} t={t} />
        ))}
        {padBottom > 0 && <li className="add-tracks__spacer" style={{ height: padBottom }} aria-hidden="true" />}
      </ul>
    </div>
  );
}
