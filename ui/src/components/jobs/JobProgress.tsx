// A compact progress block for one job, with its pause, resume and cancel buttons.
import { useT } from "../../i18n";
import { type Job, useJobs } from "../../stores/jobs";
import { tMessage } from "../../core/messages";
import { Button } from "../Button";

export function JobProgress({ job, label }: { job: Job; label: string }) {
  const t = useT();
  const act = useJobs((s) => s.act);
  const percent = Math.round(job.progress * 100);
  const status =
    job.state === "queued"
      ? t("jobs.waiting")
      : job.state === "paused"
        ? `${t("jobs.state.paused")} — ${percent} %`
        : `${job.step ? tMessage({ code: job.step }) : label} — ${percent} %`;

  return (
    <div className="job-progress">
      <div
        className={job.state === "paused" ? "progress progress--thin progress--paused" : "progress progress--thin"}
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div className="progress__fill" style={{ width: `${percent}%` }} />
      </div>
      <div className="job-progress__row">
        <span className="tabular" aria-live="polite">
          {status}
        </span>
        <span className="job-progress__buttons">
          {job.pausable && job.state !== "queued" && (
            <Button onClick={() => void act(job.state === "paused" ? "job_resume" : "job_pause", job.id)}>
              {t(job.state === "paused" ? "jobs.resume" : "jobs.pause")}
            </Button>
          )}
          <Button onClick={() => void act("job_cancel", job.id)}>{t("jobs.cancel")}</Button>
        </span>
      </div>
    </div>
  );
}
