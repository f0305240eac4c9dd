// A module's note while its install job runs: the bar, the step and percentage, and the job's buttons.
import type { ReactNode } from "react";
import { useT } from "../../i18n";
import { type ModuleView, text } from "../../core/catalog";
import { type Job, useJobs } from "../../stores/jobs";
import { tMessage } from "../../core/messages";
import { Cross, Pause, Play } from "../../components/icons";

function IconAction({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className="icon-button icon-button--small" aria-label={label} title={label} onClick={onClick}>
      {children}
    </button>
  );
}

/** Halves round upward; a job that has just started still shows a sliver of 2 %. */
export function notePercent(job: Pick<Job, "progress">): { percent: number; fill: number } {
  const percent = Math.round(job.progress * 100);
  return { percent, fill: Math.max(percent, 2) };
}

export function Progress({ m, job }: { m: ModuleView; job: Job }) {
  const t = useT();
  const act = useJobs((s) => s.act);
  const { percent, fill } = notePercent(job);
  const paused = job.state === "paused";
  const lead = paused
    ? t("jobs.state.paused")
    : job.state === "queued"
      ? t("jobs.waiting")
      : job.step
        ? tMessage({ code: job.step })
        : "";
  return (
    <div className="module-note module-note--progress">
      <div
        className={paused ? "module-note__bar module-note__bar--paused" : "module-note__bar"}
        role="progressbar"
        aria-label={t("modules.progress", { name: text(m.name) })}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div className="module-note__fill" style={{ width: `${fill}%` }} />
      </div>
      <span className="module-note__label tabular" aria-live="polite">
        {lead ? `${lead} — ${percent} %` : `— ${percent} %`}
      </span>
      <span className="module-note__buttons">
        {job.state === "running" && job.pausable && (
          <IconAction label={t("jobs.pause")} onClick={() => void act("job_pause", job.id)}>
            <Pause size={16} />
          </IconAction>
        )}
        {paused && (
          <IconAction label={t("jobs.resume")} onClick={() => void act("job_resume", job.id)}>
            <Play size={16} />
          </IconAction>
        )}
        <IconAction label={t("jobs.cancel")} onClick={() => void act("job_cancel", job.id)}>
          <Cross size={16} />
        </IconAction>
      </span>
    </div>
  );
}
