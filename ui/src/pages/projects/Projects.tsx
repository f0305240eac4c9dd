// "Mes projets": the known projects as cards or a table, with search, and the actions on each project.
import { useEffect, useId, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { i18n, useT } from "../../i18n";
import { formatRelative } from "../../core/format";
import { inShell } from "../../core/ipc";
import { tMessage } from "../../core/messages";
import { type ProjectSummary, useProject, useProjectList, useTwinFolders } from "../../stores/project";
import { Button } from "../../components/Button";
import { ErrorBanner } from "../../components/ErrorBanner";
import { Page } from "../../components/Page";
import { Panel } from "../../components/Panel";
import { EmptyState } from "../../components/EmptyState";
import { Folder, Grid, List, Plus } from "../../components/icons";
import { MiniWave } from "../../components/MiniWave";
import { NameDialog } from "../../components/NameDialog";
import { NewProjectDialog } from "../../components/studio/NewProjectDialog";
import { ActionsMenu } from "./ActionsMenu";
import { useEntry } from "./useEntry";
import "./projects.css";

type Layout = "grid" | "list";

export function shownProjects(
  list: readonly ProjectSummary[],
  query: string,
  locale = i18n.language,
): ProjectSummary[] {
  const needle = query.trim().toLocaleLowerCase(locale);
  if (needle === "") return [...list];
  return list.filter((p) => p.name.toLocaleLowerCase(locale).includes(needle));
}

export function whenText(p: ProjectSummary, justNow: string, locale = i18n.language, now = Date.now()): string {
  const time = p.modifiedAt ?? p.createdAt;
  return now - time < 60_000 ? justNow : formatRelative(time, locale, now);
}

export function Projects() {
  const t = useT();
  const navigate = useNavigate();
  const location = useLocation();
  const list = useProjectList();
  const listLoaded = useProject((s) => s.listLoaded);
  const error = useProject((s) => s.error);
  const clearError = useProject((s) => s.clearError);
  const [layout, setLayout] = useState<Layout>("grid");
  const [query, setQuery] = useState("");
  const [creating, setCreating] = useState(false);
  const [renaming, setRenaming] = useState<ProjectSummary | null>(null);
  const entry = useEntry();

  // The home page's shortcut arrives with {create: true}: open the dialog once, and forget the state at
  // once so that going back or reloading does not open it again.
  const handled = useRef(false);
  useEffect(() => {
    const state = location.state as { create?: boolean } | null;
    if (handled.current || !state?.create) return;
    handled.current = true;
    if (inShell) setCreating(true);
    navigate(location.pathname, { replace: true, state: null });
  }, [location, navigate]);

  const shown = useMemo(() => shownProjects(list, query), [list, query]);
  // Twins are told apart against the whole list: a search that shows one of them hides nothing of the doubt.
  const twins = useTwinFolders();
  const ids = useId();
  const folderId = (i: number) => `${ids}-folder-${i}`;
  const folderLine = (p: ProjectSummary, i: number, className: string) => {
    const folder = twins.get(p.path);
    return folder === undefined ? null : (
      <span id={folderId(i)} className={`${className} selectable`} title={p.path}>
        <Folder size={14} />
        {folder}
      </span>
    );
  };

  const actions = (
    <div className="projects__actions">
      <Button variant="primary" disabled={!inShell} onClick={() => setCreating(true)}>
        <Plus size={18} /> {t("projects.new")}
      </Button>
      <Button
        disabled={!inShell}
        onClick={() =>
          void useProject
            .getState()
            .openFolder()
            .then((ok) => ok && navigate("/studio"))
        }
      >
        <Folder size={18} /> {t("projects.openFolder")}
      </Button>
      <Button disabled={!inShell} onClick={() => void useProject.getState().importArchive()}>
        {t("projects.import")}
      </Button>
    </div>
  );

  return (
    <Page title={t("projects.title")} intro={t("projects.intro")}>
      {error && <ErrorBanner message={tMessage(error)} onClose={clearError} closeText={t("common.close")} />}
      {!listLoaded ? null : list.length === 0 ? (
        <Panel className="projects__empty">
          <EmptyState
            icon={Folder}
            title={t("projects.empty")}
            hint={inShell ? t("projects.emptyHint") : t("settings.desktopOnly")}
          />
          {actions}
        </Panel>
      ) : (
        <>
          <div className="projects__bar">
            <input
              type="search"
              className="field__input projects__search"
              aria-label={t("projects.search")}
              placeholder={t("projects.search")}
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
            <div role="radiogroup" aria-label={t("projects.layout")} className="segmented">
              {(["grid", "list"] as const).map((l) => (
                <button
                  key={l}
                  type="button"
                  role="radio"
                  aria-checked={layout === l}
                  aria-label={t(`projects.layout_${l}`)}
                  className={layout === l ? "segmented__item segmented__item--on" : "segmented__item"}
                  onClick={() => setLayout(l)}
                >
                  {l === "grid" ? <Grid size={18} /> : <List size={18} />}
                </button>
              ))}
            </div>
            {actions}
          </div>
          <p className="projects__count">{t("projects.count", { count: shown.length })}</p>
          {shown.length === 0 ? (
            <Panel>
              <p>{t("projects.noResult", { query: query.trim() })}</p>
            </Panel>
          ) : layout === "grid" ? (
            <ul className="projects__grid">
              {shown.map((p, i) => (
                <li key={p.path} className={p.open ? "project-card project-card--open" : "project-card"}>
                  <MiniWave seed={p.name} className="project-card__wave" />
                  <div className="project-card__head">
                    <button
                      type="button"
                      className="project-card__name"
                      title={`${p.name}\n${p.path}`}
                      aria-describedby={twins.has(p.path) ? folderId(i) : undefined}
                      disabled={p.error !== null}
                      onClick={() => void entry.open(p)}
                    >
                      {p.name}
                    </button>
                    <ActionsMenu project={p} onRename={() => setRenaming(p)} />
                  </div>
                  {folderLine(p, i, "project-card__folder")}
                  <p className="project-card__details">{entry.details(p)}</p>
                  <div className="project-card__foot">
                    <span>{t("projects.modified", { when: whenText(p, t("common.justNow")) })}</span>
                    {entry.badge(p)}
                  </div>
                </li>
              ))}
            </ul>
          ) : (
            <table className="projects__table">
              <thead>
                <tr>
                  <th>{t("projects.name")}</th>
                  <th>{t("projects.content")}</th>
                  <th>{t("projects.modifiedColumn")}</th>
                  <th>
                    <span className="visually-hidden">{t("library.columns.status")}</span>
                  </th>
                  <th>
                    <span className="visually-hidden">{t("library.columns.actions")}</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {shown.map((p, i) => (
                  <tr key={p.path} onDoubleClick={() => void entry.open(p)}>
                    <td>
                      <button
                        type="button"
                        className="projects__name"
                        title={`${p.name}\n${p.path}`}
                        aria-describedby={twins.has(p.path) ? folderId(i) : undefined}
                        disabled={p.error !== null}
                        onClick={() => void entry.open(p)}
                      >
                        {p.name}
                      </button>
                      {folderLine(p, i, "projects__folder")}
                    </td>
                    <td>{entry.details(p)}</td>
                    <td>{whenText(p, t("common.justNow"))}</td>
                    <td>{entry.badge(p)}</td>
                    <td>
                      <ActionsMenu project={p} onRename={() => setRenaming(p)} />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </>
      )}
      <NewProjectDialog open={creating} onOpenChange={setCreating} />
      {renaming && (
        <NameDialog
          open
          onOpenChange={(o) => !o && setRenaming(null)}
          title={t("projects.rename")}
          label={t("projects.name")}
          initial={renaming.name}
          submitText={t("common.rename")}
          cancelText={t("common.cancel")}
          onSubmit={async (name) => {
            await useProject.getState().rename(renaming.path, name);
            setRenaming(null);
          }}
        />
      )}
    </Page>
  );
}
