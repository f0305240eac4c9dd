// How the last mix export queued from the studio is going: its progress while it runs, then where the file
// is (with a way to show it in the file manager), or why it failed. A failed export never passes for a
// finished one, wherever the user was when it ended.
import { useT } from "../../i18n";
import { isActive, useJobs } from "../../stores/jobs";
import { tMessage } from "../../core/messages";
import { useProject } from "../../stores/project";
import { Button } from "../Button";
import { Check, Cross } from "../icons";
import { JobProgress } from "../jobs/JobProgress";

function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export function ExportNotice() {
  const t = useT();
  const exportJob = useProject((s) => s.exportJob);
  const job = useJobs((s) => (exportJob ? s.jobs[exportJob.id] : undefined));
  if (!exportJob) return null;
  const { revealExport, dismissExport } = useProject.getState();
  const name = fileName(exportJob.dest);
  const close = (
    <button
      type="button"
      className="icon-button"
      aria-label={t("common.close")}
      title={t("common.close")}
      onClick={dismissExport}
    >
      <Cross size={16} />
    </button>
  );

  // Until the job's first view arrives it is as good as queued.
  if (!job || isActive(job)) {
    return (
      <div className="export-notice" role="status">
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
    return (
      <div className="export-notice export-notice--done" role="status">
        <Check size={18} className="export-notice__icon" />
        <p className="export-notice__text selectable" title={exportJob.dest}>
          {text}
        </p>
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
