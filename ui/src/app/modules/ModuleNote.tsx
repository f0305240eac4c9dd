// One line under a module's name: its install progress while the job runs, else why it failed, why it is
// broken or why it cannot be installed; nothing at all when none applies.
import type { ReactNode } from "react";
import { useT } from "../../i18n";
import { type ModuleView, text } from "../../core/catalog";
import { type AppError } from "../../core/ipc";
import { isActive, type Job, useJobs } from "../../core/jobs";
import { tMessage } from "../../core/messages";
import { Cross, Lock, Pause, Play } from "../../ui/icons";
import { useModuleJob } from "./moduleJob";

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

function Progress({ m, job }: { m: ModuleView; job: Job }) {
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

/** What the note says when no job runs, in order of preference, or null for no note. */
export function noteMessage(
  m: Pick<ModuleView, "status" | "error" | "blocked">,
  job: Job | undefined,
): { error: AppError; kind: "failed" | "broken" | "blocked" } | null {
  if (job?.state === "failed" && job.error) return { error: job.error, kind: "failed" };
  if (m.error) return { error: m.error, kind: "broken" };
  if (m.blocked && (m.status === "available" || m.status === "updateAvailable")) return { error: m.blocked, kind: "blocked" };
  return null;
}

export function ModuleNote({ m }: { m: ModuleView }) {
  const t = useT();
  const job = useModuleJob(m);
  if (job && isActive(job)) return <Progress m={m} job={job} />;
  const message = noteMessage(m, job);
  if (message === null) return null;
  if (message.kind === "blocked") {
    return (
      <p className="module-note module-note--blocked selectable">
        <Lock size={14} />
        <span>{tMessage(message.error)}</span>
      </p>
    );
  }
  return (
    <p className="module-note module-note--danger selectable">
      {message.kind === "failed" && (
        <strong className="module-note__lead">{t(m.version !== null ? "modules.updateFailed" : "modules.installFailed")} </strong>
      )}
      {tMessage(message.error)}
    </p>
  );
}
