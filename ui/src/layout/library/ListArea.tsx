// The drawer's list area: the files the search and the sort leave, or why there is nothing to list.
import { useEffect, useMemo } from "react";
import { i18n, useT } from "../../i18n";
import { inShell } from "../../core/ipc";
import { filterAndSort, useLibrary, warmSearch } from "../../stores/library";
import { EmptyState } from "../../components/EmptyState";
import { Library } from "../../components/icons";
import { Rows } from "./Rows";

export function ListArea() {
  const t = useT();
  const files = useLibrary((s) => s.files);
  const loaded = useLibrary((s) => s.loaded);
  const query = useLibrary((s) => s.query);
  const sort = useLibrary((s) => s.sort);
  // `t` changes with the interface language, which is the collator's locale.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const shown = useMemo(() => filterAndSort(files, query, sort, i18n.language), [files, query, sort, t]);
  useEffect(() => warmSearch(files), [files]);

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
