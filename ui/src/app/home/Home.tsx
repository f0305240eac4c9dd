// The home page of "/": the way back into the last project, the everyday actions, the installed tools,
// the recently played files and projects, and the running jobs. It owns no data: every block follows a store.
import type { CSSProperties, ReactNode } from "react";
import { Link, useNavigate } from "react-router";
import { useT } from "../../i18n";
import { canOpen, FAMILIES, familyOf, moduleColor, type ModuleView, text } from "../../core/catalog";
import { formatClock } from "../../core/format";
import { inShell } from "../../core/ipc";
import { displayTitle, type LibraryFile, recentFiles, useLibrary } from "../../core/library";
import { selectModules, useModules } from "../../core/modules";
import { usePlayer } from "../../core/player";
import { type ProjectSummary, useProject } from "../../core/project";
import { seededBars } from "../../core/seeded";
import { useUpdate } from "../../core/update";
import { Badge, Button } from "../../ui/controls";
import { Cover } from "../../ui/Cover";
import { EmptyState, Page, Panel, Section } from "../../ui/frame";
import { ArrowDownBox, Folder, Grid, type Icon, Plus, Sparkles } from "../../ui/icons";
import { JobList } from "../jobs/JobList";
import { ModuleTile } from "../modules/ModuleTile";
import { pickProject } from "../studio/pickProject";
import "./home.css";

const BARS = 72;

/** The date a project was last opened, or created when it never was, in the given style. */
export function projectDate(p: ProjectSummary, dateStyle: "long" | "medium", locale = "fr"): string {
  return new Intl.DateTimeFormat(locale, { dateStyle }).format(new Date(p.openedAt ?? p.createdAt));
}

/** The installed modules that can be opened, by family, in the list's order within a family. */
export function tools(modules: readonly ModuleView[]): ModuleView[] {
  const usable = modules.filter(canOpen);
  return FAMILIES.flatMap((family) => usable.filter((m) => familyOf(m) === family));
}

function useOpenProject() {
  const navigate = useNavigate();
  return async (p: ProjectSummary) => {
    if (await useProject.getState().open(p.path)) navigate("/studio");
  };
}

function UpdateNotice() {
  const t = useT();
  const navigate = useNavigate();
  const version = useUpdate((s) => s.view?.ready ?? s.view?.available ?? null);
  if (version === null) return null;
  return (
    <Panel className="home__update">
      <p role="status">{t("home.update", { version })}</p>
      <Button onClick={() => navigate("/parametres", { state: { section: "a-propos" } })}>{t("home.updateOpen")}</Button>
    </Panel>
  );
}

function WelcomeCard({ last }: { last: ProjectSummary | undefined }) {
  const t = useT();
  const navigate = useNavigate();
  const open = useOpenProject();
  const bars = seededBars(last?.name ?? "zorvane", BARS);
  return (
    <div className="home__welcome">
      <div className="home__bars" aria-hidden="true">
        {bars.map((v, i) => (
          <span key={i} style={{ height: `${v * 100}%`, opacity: 0.3 + (0.7 * i) / BARS }} />
        ))}
      </div>
      <div className="home__welcome-body">
        <h2 className="home__welcome-title">{last ? last.name : t("home.startTitle")}</h2>
        <p className="home__welcome-text">
          {last
            ? `${t("studio.trackCount", { count: last.trackCount })} — ${t("home.openedOn", { date: projectDate(last, "long") })}`
            : t("home.startHint")}
        </p>
        <div className="home__welcome-buttons">
          {last ? (
            <>
              <Button variant="primary" disabled={!inShell} onClick={() => void open(last)}>
                {t("home.resumeOpen")}
              </Button>
              <Button onClick={() => navigate("/projets")}>{t("home.openProjects")}</Button>
            </>
          ) : (
            <Button variant="primary" disabled={!inShell} onClick={() => void useLibrary.getState().pick(false)}>
              {t("home.shortcut.import")}
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}

// The everyday actions; all but the modules catalogue need the back end.
const ACTIONS: readonly {
  key: string;
  icon: Icon;
  accent: string;
  needsShell: boolean;
  run: (navigate: ReturnType<typeof useNavigate>) => void;
}[] = [
  { key: "import", icon: ArrowDownBox, accent: "--c-sky", needsShell: true, run: () => void useLibrary.getState().pick(false) },
  { key: "newProject", icon: Plus, accent: "--violet", needsShell: true, run: (go) => go("/projets", { state: { create: true } }) },
  {
    key: "openProject",
    icon: Folder,
    accent: "--c-lilac",
    needsShell: true,
    run: (go) => void pickProject().then((ok) => ok && go("/studio")),
  },
  { key: "modules", icon: Sparkles, accent: "--c-sun", needsShell: false, run: (go) => go("/modules") },
];

function Actions() {
  const t = useT();
  const navigate = useNavigate();
  return (
    <div className="home__actions">
      {ACTIONS.map(({ key, icon: IconComponent, accent, needsShell, run }) => (
        <button key={key} type="button" className="home__action" disabled={needsShell && !inShell} onClick={() => run(navigate)}>
          <span className="home__action-tile" style={{ "--accent": `var(${accent})` } as CSSProperties}>
            <IconComponent size={20} />
          </span>
          <span className="home__action-text">
            <span className="home__action-label">{t(`home.shortcut.${key}`)}</span>
            <span className="home__action-hint">{t(`home.shortcut.${key}Hint`)}</span>
          </span>
        </button>
      ))}
    </div>
  );
}

function Tools() {
  const t = useT();
  const navigate = useNavigate();
  const shown = tools(useModules(selectModules));
  return (
    <Section title={t("home.tools")}>
      {shown.length === 0 ? (
        <Panel>
          <EmptyState icon={Grid} title={t("home.toolsEmpty")} hint={t("home.toolsHint")} />
        </Panel>
      ) : (
        <div className="home__tools">
          {shown.map((m) => (
            <button
              key={m.id}
              type="button"
              className="home__tool"
              style={{ "--accent": moduleColor(m) } as CSSProperties}
              onClick={() => navigate(`/m/${m.id}`)}
            >
              <ModuleTile m={m} size={40} />
              <span className="home__tool-text">
                <span className="home__tool-name">{text(m.name)}</span>
                <span className="home__tool-summary">{text(m.summary)}</span>
              </span>
            </button>
          ))}
        </div>
      )}
    </Section>
  );
}

function FileRow({ file }: { file: LibraryFile }) {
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
        <span className="home__row-name">{displayTitle(file)}</span>
        <span className="home__row-sub">{file.missing ? t("library.missing") : (file.artist ?? file.format)}</span>
      </span>
      <span className="home__row-end tabular">{formatClock(file.durationMs / 1000)}</span>
    </button>
  );
}

function Empty({ title, link, to }: { title: string; link: string; to: string }) {
  return (
    <div className="home__empty">
      <EmptyState title={title} />
      <Link to={to} className="home__link">
        {link}
      </Link>
    </div>
  );
}

function RecentFiles() {
  const t = useT();
  const files = useLibrary((s) => s.files);
  const recent = recentFiles(files);
  return (
    <Section title={t("home.recentFiles")}>
      <Panel className="home__list">
        {recent.length === 0 ? (
          <Empty title={t("home.recentFilesEmpty")} link={t("home.openLibrary")} to="/bibliotheque" />
        ) : (
          recent.map((f) => <FileRow key={f.id} file={f} />)
        )}
      </Panel>
    </Section>
  );
}

function RecentProjects({ projects }: { projects: ProjectSummary[] }) {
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
                <span className="home__row-name">{p.name}</span>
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

function Row({ wide, side }: { wide: ReactNode; side: ReactNode }) {
  return (
    <div className="home__grid">
      <div className="home__wide">{wide}</div>
      <div className="home__side">{side}</div>
    </div>
  );
}

export function Home() {
  const t = useT();
  const list = useProject((s) => s.list);
  // A project whose folder is gone or unreadable is neither resumed nor listed here.
  const usable = list.filter((p) => !p.error);
  return (
    <Page title={t("home.greeting")} intro={t("home.intro")}>
      <div className="home">
        <UpdateNotice />
        <Row wide={<WelcomeCard last={usable[0]} />} side={<Actions />} />
        <Row
          wide={
            <>
              <Tools />
              <RecentFiles />
            </>
          }
          side={
            <>
              <RecentProjects projects={usable.slice(0, 4)} />
              <Section title={t("home.jobs")}>
                <Panel>
                  <JobList activeOnly />
                </Panel>
              </Section>
            </>
          }
        />
      </div>
    </Page>
  );
}
