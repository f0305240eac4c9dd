// How the last mix export queued from the studio is going: its progress while it runs, then where the file
// is (with a way to show it in the file manager) and what the job warned of, such as clipped samples, or
// why it failed. A failed or clipped export never passes for a clean one, wherever in the page the user
// was when it ended; it goes when another project opens.
import { useT } from "../../i18n";
import { isActive, useJobs } from "../../stores/jobs";
import { tMessage } from "../../core/messages";
import { useProject } from "../../stores/project";
import { Button } from "../Button";
import { keepFocus } from "../focusHandOver";
import { AlertTriangle, Check, Cross } from "../icons";
import { JobProgress } from "../jobs/JobProgress";
import { useJobWarnings } from "../jobs/useJobWarnings";

function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export function ExportNotice() {
  const t = useT();
  const exportJob = useProject((s) => s.exportJob);
  const job = useJobs((s) => (exportJob ? s.jobs[exportJob.id] : undefined));
  const warnings = useJobWarnings(job);
  if (!exportJob) return null;
  const { revealExport, dismissExport } = useProject.getState();
  const name = fileName(exportJob.dest);
  const close = (
    <button
      type="button"
      className="icon-button"
      aria-label={t("common.close")}
      title={t("common.close")}
      onClick={() => {
        // The notice leaves with its button: the focus goes on to the studio.
        keepFocus();
        dismissExport();
      }}
    >
      <Cross size={16} />
    </button>
  );

  // Until the job's first view arrives it is as good as queued; a finished one is told once its warnings
  // are known, so that a clipped mix is never announced clean first.
  if (!job || isActive(job) || (job.state === "done" && warnings === undefined)) {
    return (
      // Cancelling takes the progress and its buttons away (the notice says the export was cancelled): a
      // button pressed here hands the focus on to the studio rather than dropping it on the page's root.
      <div className="export-notice" role="status" onClickCapture={keepFocus}>
        {job ? (
          <JobProgress job={job} label={t("export.progress", { name })} />
        ) : (
          <p className="export-notice__text">{t("export.progress", { name })}</p>
        )}
      </div>
    );
  }
  if (job.state === "done") {
    const text = t("export.finished", { path: exportJob.dest });
    const warned = warnings !== undefined && warnings.length > 0;
    return (
      <div
        className={warned ? "export-notice export-notice--warned" : "export-notice export-notice--done"}
        role="status"
      >
        {warned ? (
          <AlertTriangle size={18} className="export-notice__icon" />
        ) : (
          <Check size={18} className="export-notice__icon" />
        )}
        <div className="export-notice__body">
          <p className="export-notice__text selectable" title={exportJob.dest}>
            {text}
          </p>
          {warnings?.map((w, i) => (
            <p key={i} className="export-notice__warning selectable">
              {tMessage(w)}
            </p>
          ))}
        </div>
        <Button onClick={() => void revealExport()}>{t("export.reveal")}</Button>
        {close}
      </div>
    );
  }
  const message =
    job.state === "cancelled"
      ? t("export.cancelled", { name })
      : t("export.failed", { reason: job.error ? tMessage(job.error) : t(`jobs.state.${job.state}`) });
  return (
    <div className={job.state === "cancelled" ? "export-notice" : "export-notice export-notice--failed"} role="alert">
      <p className="export-notice__text selectable">{message}</p>
      {close}
    </div>
  );
}
