// The recently opened projects; a click opens one in the studio. A project that shares its name with
// another of the list says its folder too.
import { useT } from "../../i18n";
import type { ProjectSummary } from "../../stores/project";
import { Badge } from "../../components/Badge";
import { Panel } from "../../components/Panel";
import { Section } from "../../components/Section";
import { Folder } from "../../components/icons";
import { Empty } from "./Empty";
import { projectDate } from "./projectDate";
import { useOpenProject } from "./useOpenProject";

export function RecentProjects({
  projects,
  twins,
}: {
  projects: ProjectSummary[];
  /** What tells each project from others of its name, by path (`twinFolders`). */
  twins: ReadonlyMap<string, string>;
}) {
  const t = useT();
  const open = useOpenProject();
  return (
    <Section title={t("home.recentProjects")}>
      <Panel className="home__list">
        {projects.length === 0 ? (
          <Empty title={t("home.recentProjectsEmpty")} link={t("home.openProjects")} to="/projets" />
        ) : (
          projects.map((p) => (
            <button key={p.path} type="button" className="home__row" onClick={() => void open(p)}>
              <span className="home__row-icon">
                <Folder size={18} />
              </span>
              <span className="home__row-text">
                <span className="home__row-name" title={p.name}>
                  {p.name}
                </span>
                {twins.has(p.path) && (
                  <span className="home__row-sub home__row-folder" title={p.path}>
                    {twins.get(p.path)}
                  </span>
                )}
                <span className="home__row-sub">{t("studio.trackCount", { count: p.trackCount })}</span>
              </span>
              <span className="home__row-end">
                {p.open ? <Badge tone="signal">{t("projects.isOpen")}</Badge> : projectDate(p, "medium")}
              </span>
            </button>
          ))
        )}
      </Panel>
    </Section>
  );
}
