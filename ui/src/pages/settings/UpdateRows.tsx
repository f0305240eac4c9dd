// The update rows of "À propos": where the update stands, the one action that fits it, and the switch
// for the check at start-up. The download is followed through the newest "app.update" job.
import { useEffect, useRef } from "react";
import { useT } from "../../i18n";
import { inShell } from "../../core/ipc";
import { isActive, type Job, sortJobs, useJobs } from "../../stores/jobs";
import { tMessage } from "../../core/messages";
import { useSettings } from "../../stores/settings";
import { type UpdateView, useUpdate } from "../../stores/update";
import { JobProgress } from "../../components/jobs/JobProgress";
import { Button } from "../../components/Button";
import { ErrorBanner } from "../../components/ErrorBanner";
import { Row } from "./Row";
import "./update.css";

/** The newest job of kind "app.update", in any state. */
export function updateJob(jobs: Record<number, Job>): Job | null {
  return sortJobs(jobs).find((j) => j.kind === "app.update") ?? null;
}

/** The status line's key and version, the first that applies; null for no line. */
export function updateStatus(shell: boolean, view: UpdateView | null): { key: string; version?: string } | null {
  if (!shell) return { key: "settings.desktopOnly" };
  if (view === null) return null;
  if (!view.configured) return { key: "settings.updatesOff" };
  if (view.ready) return { key: "settings.readyToInstall", version: view.ready };
  if (view.available) return { key: "settings.available", version: view.available };
  return { key: "settings.upToDate" };
}

export function UpdateRows() {
  const t = useT();
  const checkUpdates = useSettings((s) => s.settings.checkUpdates);
  const updateSettings = useSettings((s) => s.update);
  const { view, checking, error, check, download, install, clearError } = useUpdate();
  const job = useJobs((s) => updateJob(s.jobs));
  const running = job !== null && isActive(job);

  // A finished download is refreshed once per job, so the ready version shows without a click.
  const refreshedFor = useRef<number | null>(null);
  const doneId = job?.state === "done" ? job.id : null;
  useEffect(() => {
    if (doneId === null || refreshedFor.current === doneId) return;
    refreshedFor.current = doneId;
    void useUpdate.getState().check(true);
  }, [doneId]);

  // Rows shown without a view (the start-up check was off or failed) look once, quietly.
  const lookedWithoutView = useRef(false);
  useEffect(() => {
    if (view !== null || lookedWithoutView.current) return;
    lookedWithoutView.current = true;
    void useUpdate.getState().check(true);
  }, [view]);

  const status = updateStatus(inShell, view);
  const button = view?.ready ? (
    <Button variant="primary" onClick={() => void install()}>
      {t("settings.install")}
    </Button>
  ) : view?.available ? (
    <Button variant="primary" disabled={running} onClick={() => void download()}>
      {t("settings.download")}
    </Button>
  ) : (
    <Button disabled={!inShell || checking || view?.configured === false} onClick={() => void check()}>
      {t(checking ? "settings.checking" : "settings.checkNow")}
    </Button>
  );

  return (
    <>
      {error && <ErrorBanner message={tMessage(error)} onClose={clearError} closeText={t("common.close")} />}
      <Row
        label={t("settings.updates")}
        hint={
          <>
            <p>{t("settings.updatesHint")}</p>
            {status && (
              <p role="status" aria-live="polite">
                <strong>{t(status.key, status.version === undefined ? {} : { version: status.version })}</strong>
              </p>
            )}
            {view?.available && view.notes && !view.ready && <p className="update-notes">{view.notes}</p>}
            {view?.ready && <p>{t("settings.installHint")}</p>}
            {running && job && <JobProgress job={job} label={t("settings.downloading")} />}
          </>
        }
      >
        {button}
      </Row>
      <Row label={t("settings.checkUpdates")}>
        <input
          type="checkbox"
          role="switch"
          className="switch"
          aria-label={t("settings.checkUpdates")}
          checked={checkUpdates}
          onChange={(e) => void updateSettings({ checkUpdates: e.target.checked })}
        />
      </Row>
    </>
  );
}
