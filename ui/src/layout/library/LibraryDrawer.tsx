// The library drawer, reachable from every screen: search, sort, import, the play queue and the list of
// files.
import { useMemo } from "react";
import { useT } from "../../i18n";
import { inShell } from "../../core/ipc";
import { tMessage } from "../../core/messages";
import { SORTS, useLibrary } from "../../stores/library";
import { useUi } from "../../stores/ui";
import { Badge } from "../../components/Badge";
import { Button } from "../../components/Button";
import { Select } from "../../components/Select";
import { ErrorBanner } from "../../components/ErrorBanner";
import { ArrowDownBox, Cross, Folder, Search } from "../../components/icons";
import { keepFocus } from "../../components/focusHandOver";
import { LatestImportNotice } from "../../components/jobs/LatestImportNotice";
import { ListArea } from "./ListArea";
import { PlayQueue } from "./PlayQueue";
import "./drawer.css";

export const DRAWER_WIDTH = 392;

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
          onClick={() => {
            // The button leaves with the drawer: the focus goes on to the page.
            keepFocus();
            useUi.getState().setLibraryOpen(false);
          }}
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
          <Button
            variant="primary"
            title={t("library.importFiles")}
            disabled={!inShell}
            onClick={() => void pick(false)}
          >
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
      <LatestImportNotice />
      <PlayQueue />
      <ListArea />
    </aside>
  );
}
