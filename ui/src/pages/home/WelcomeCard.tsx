// The way back into the last project (its name over bars drawn from it), or the first import without one.
import { useId } from "react";
import { useNavigate } from "react-router";
import { useT } from "../../i18n";
import { inShell } from "../../core/ipc";
import { seededBars } from "../../core/seeded";
import type { ProjectSummary } from "../../stores/project";
import { Button } from "../../components/Button";
import { Folder } from "../../components/icons";
import { importFiles } from "./importFiles";
import { projectDate } from "./projectDate";
import { useOpenProject } from "./useOpenProject";

const BARS = 72;

export function WelcomeCard({
  last,
  folder,
}: {
  last: ProjectSummary | undefined;
  /** What tells the last project from others of its name (`twinFolders`); nothing without a twin. */
  folder: string | undefined;
}) {
  const t = useT();
  const navigate = useNavigate();
  const open = useOpenProject();
  const ids = useId();
  const bars = seededBars(last?.name ?? "zorvane", BARS);
  return (
    <div className="home__welcome">
      <div className="home__bars" aria-hidden="true">
        {bars.map((v, i) => (
          <span key={i} style={{ height: `${v * 100}%`, opacity: 0.3 + (0.7 * i) / BARS }} />
        ))}
      </div>
      <div className="home__welcome-body">
        {last ? (
          <>
            <h2
              id={`${ids}-name`}
              className="home__welcome-title home__welcome-title--name"
              title={folder === undefined ? last.name : `${last.name}\n${last.path}`}
            >
              {last.name}
            </h2>
            {folder !== undefined && (
              <p id={`${ids}-folder`} className="home__welcome-folder selectable" title={last.path}>
                <Folder size={14} />
                {folder}
              </p>
            )}
          </>
        ) : (
          <h2 className="home__welcome-title">{t("home.startTitle")}</h2>
        )}
        <p className="home__welcome-text">
          {last
            ? `${t("studio.trackCount", { count: last.trackCount })} — ${t("home.openedOn", { date: projectDate(last, "long") })}`
            : t("home.startHint")}
        </p>
        <div className="home__welcome-buttons">
          {last ? (
            <>
              <Button
                variant="primary"
                disabled={!inShell}
                // Which project it opens, for whoever hears the button alone.
                aria-describedby={folder === undefined ? `${ids}-name` : `${ids}-name ${ids}-folder`}
                onClick={() => void open(last)}
              >
                {t("home.resumeOpen")}
              </Button>
              <Button onClick={() => navigate("/projets")}>{t("home.openProjects")}</Button>
            </>
          ) : (
            <Button variant="primary" disabled={!inShell} onClick={() => void importFiles()}>
              {t("home.shortcut.import")}
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}
