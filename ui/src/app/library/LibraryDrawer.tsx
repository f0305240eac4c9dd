// The library drawer, reachable from every screen: search, sort, import, the play queue and the list of
// files, of which only the rows in view (and 12 on each side) are rendered.
import { useMemo, useRef } from "react";
import { i18n, useT } from "../../i18n";
import { inShell } from "../../core/ipc";
import { tMessage } from "../../core/messages";
import { filterAndSort, type LibraryFile, SORTS, useLibrary } from "../../core/library";
import { usePlayer } from "../../core/player";
import { useProject } from "../../core/project";
import { useUi } from "../../core/ui";
import { useWindowedRows } from "../../core/windowing";
import { Badge, Button, ErrorBanner, Select } from "../../ui/controls";
import { EmptyState } from "../../ui/frame";
import { ArrowDownBox, Cross, Folder, Library, Search } from "../../ui/icons";
import { LibraryRow } from "./LibraryRow";
import { PlayQueue } from "./PlayQueue";
import "./drawer.css";

/** Row height in pixels; the rendered row is measured and wins. */
export const ROW = 56;
export const DRAWER_WIDTH = 392;

function Rows({ files }: { files: LibraryFile[] }) {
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

function ListArea() {
  const t = useT();
  const files = useLibrary((s) => s.files);
  const loaded = useLibrary((s) => s.loaded);
  const query = useLibrary((s) => s.query);
  const sort = useLibrary((s) => s.sort);
  // `t` changes with the interface language, which is the collator's locale.
  const shown = useMemo(() => filterAndSort(files, query, sort, i18n.language), [files, query, sort, t]);

  let content: React.ReactNode;
  if (files.length === 0) {
    content = !loaded ? null : inShell ? (
      <EmptyState icon={Library} title={t("library.empty")} hint={t("library.emptyHint")} />
    ) : (
      <EmptyState icon={Library} title={t("settings.desktopOnly")} />
    );
  } else if (shown.length === 0) {
    content = <p className="drawer__no-result">{t("library.noResult", { query: query.trim() })}</p>;
  } else {
    content = <Rows files={shown} />;
  }
  return <div className="drawer__list-area">{content}</div>;
}

export function LibraryDrawer() {
  const t = useT();
  const count = useLibrary((s) => s.files.length);
  const error = useLibrary((s) => s.error);
  const query = useLibrary((s) => s.query);
  const sort = useLibrary((s) => s.sort);
  const { setQuery, setSort, pick, clearError } = useLibrary.getState();
  const options = useMemo(() => SORTS.map((value) => ({ value, label: t(`library.sortBy.${value}`) })), [t]);

  return (
    <aside className="drawer anim-sheet-in" aria-label={t("library.title")}>
      <header className="drawer__header">
        <h2 className="drawer__title">{t("library.title")}</h2>
        <Badge>{t("library.count", { count })}</Badge>
        <button
          type="button"
          className="icon-button drawer__close"
          aria-label={t("drawer.close")}
          title={t("drawer.close")}
          onClick={() => useUi.getState().setLibraryOpen(false)}
        >
          <Cross size={18} />
        </button>
      </header>
      {error !== null && (
        <div className="drawer__error">
          <ErrorBanner message={tMessage(error)} onClose={clearError} closeText={t("common.close")} />
        </div>
      )}
      <div className="drawer__tools">
        <label className="drawer__search">
          <Search size={18} className="drawer__search-icon" />
          <input
            type="search"
            className="drawer__search-input"
            aria-label={t("library.search")}
            placeholder={t("library.search")}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        </label>
        <div className="drawer__row">
          <Select label={t("library.sort")} value={sort} onChange={setSort} options={options} />
          <span className="drawer__spacer" />
          <Button variant="primary" title={t("library.importFiles")} disabled={!inShell} onClick={() => void pick(false)}>
            <ArrowDownBox size={18} />
            {t("drawer.import")}
          </Button>
          <Button
            className="drawer__folder"
            aria-label={t("library.importFolder")}
            title={t("library.importFolder")}
            disabled={!inShell}
            onClick={() => void pick(true)}
          >
            <Folder size={18} />
          </Button>
        </div>
      </div>
      <PlayQueue />
      <ListArea />
    </aside>
  );
}
