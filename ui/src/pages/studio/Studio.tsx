// "/studio": the open project's studio, or an empty state from which a project is created or opened.
import { useState } from "react";
import { i18n, useT } from "../../i18n";
import { inShell } from "../../core/ipc";
import { tMessage } from "../../core/messages";
import { useProject } from "../../stores/project";
import { Button } from "../../components/Button";
import { ErrorBanner } from "../../components/ErrorBanner";
import { Page } from "../../components/Page";
import { Panel } from "../../components/Panel";
import { EmptyState } from "../../components/EmptyState";
import { NewProjectDialog } from "../../components/studio/NewProjectDialog";
import { StudioMixer } from "../../components/studio/StudioMixer";

export function Studio() {
  const t = useT();
  const current = useProject((s) => s.current);
  const error = useProject((s) => s.error);
  const list = useProject((s) => s.list);
  const [creating, setCreating] = useState(false);
  if (current) return <StudioMixer view={current} />;
  const recent = list.filter((p) => p.error === null).slice(0, 5);
  return (
    <Page title={t("studio.title")} intro={t("studio.intro")}>
      {error && (
        <ErrorBanner
          message={tMessage(error)}
          onClose={useProject.getState().clearError}
          closeText={t("common.close")}
        />
      )}
      <Panel>
        <EmptyState title={t("studio.empty")} hint={inShell ? t("studio.emptyHint") : t("settings.desktopOnly")} />
        <div className="studio__center">
          <Button variant="primary" disabled={!inShell} onClick={() => setCreating(true)}>
            {t("projects.new")}
          </Button>
          <Button disabled={!inShell} onClick={() => void useProject.getState().openFolder()}>
            {t("projects.openFolder")}
          </Button>
        </div>
      </Panel>
      {recent.length > 0 && (
        <section className="section studio__recent-section">
          <h2 className="section__title">{t("home.recentProjects")}</h2>
          <ul className="studio__recent">
            {recent.map((p) => (
              <li key={p.path}>
                <button
                  type="button"
                  className="studio__recent-item"
                  onClick={() => void useProject.getState().open(p.path)}
                >
                  <span className="studio__recent-name" title={p.name}>
                    {p.name}
                  </span>
                  <span>{t("studio.trackCount", { count: p.trackCount })}</span>
                  <span>
                    {new Intl.DateTimeFormat(i18n.language, { dateStyle: "medium" }).format(p.openedAt ?? p.createdAt)}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
      <NewProjectDialog open={creating} onOpenChange={setCreating} />
    </Page>
  );
}
