// One job: its kind, state, progress, times, actions and log.
import { useEffect, useId, useState } from "react";
import { useT } from "../../i18n";
import { formatDuration } from "../../core/format";
import { type Job, type JobState, isActive, jobTimes, monotonicNow, useJobs } from "../../stores/jobs";
import { tMessage } from "../../core/messages";
import { Badge, type BadgeTone } from "../Badge";
import { ChevronDown, Cross, Loop, Pause, Play } from "../icons";
import { ImportOutcomeList } from "./ImportOutcomeList";
import { useImportOutcome } from "./useImportOutcome";
import { useJobWarnings } from "./useJobWarnings";
import { JobLog } from "./JobLog";

export const STATE_TONE: Record<JobState, BadgeTone> = {
  queued: "neutral",
  running: "signal",
  paused: "warning",
  done: "success",
  failed: "danger",
  cancelled: "neutral",
  interrupted: "warning",
};

/** The page's monotonic clock, read again every `periodMs` while `live`. */
export function useNow(live: boolean, periodMs = 1000): number {
  const [now, setNow] = useState(monotonicNow);
  useEffect(() => {
    setNow(monotonicNow());
    if (!live) return;
    const timer = setInterval(() => setNow(monotonicNow()), periodMs);
    return () => clearInterval(timer);
  }, [live, periodMs]);
  return now;
}

export function kindName(t: ReturnType<typeof useT>, kind: string): string {
  return t(`jobs.kind.${kind}`, undefined, kind);
}

function IconButton({ label, onClick, children }: { label: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <button type="button" className="icon-button" aria-label={label} title={label} onClick={onClick}>
      {children}
    </button>
  );
}

export function JobRow({ job }: { job: Job }) {
  const t = useT();
  const act = useJobs((s) => s.act);
  const [logOpen, setLogOpen] = useState(false);
  const logId = useId();
  const now = useNow(job.state === "running");
  const { elapsedMs, remainingMs, percent } = jobTimes(job, now);
  const name = kindName(t, job.kind);
  const active = isActive(job);
  const outcome = useImportOutcome(job);
  const troubled = outcome !== null && (outcome.refused.length > 0 || outcome.partial.length > 0);
  // An import names each of its warnings in its outcome; any other job shows the last one it logged.
  const warnings = useJobWarnings(job);
  const warning = job.kind === "library.import" ? undefined : warnings?.at(-1);

  const status =
    job.state === "queued"
      ? t("jobs.waiting")
      : job.step
        ? `${tMessage({ code: job.step })} — ${percent} %`
        : `${percent} %`;
  let times = "";
  if (job.state !== "queued") {
    times = t("jobs.elapsed", { time: formatDuration(elapsedMs) });
    if (remainingMs !== null && job.state === "running") {
      times += ` · ${t("jobs.remaining", { time: formatDuration(remainingMs) })}`;
    }
  }

  return (
    <div className="job-row">
      <div className="job-row__head">
        <span className="job-row__title">{name}</span>
        {/* A success that refused files or warned is not shown green. */}
        <Badge tone={(troubled || warning) && job.state === "done" ? "warning" : STATE_TONE[job.state]}>
          {t(`jobs.state.${job.state}`)}
        </Badge>
        <span className="job-row__actions">
          {job.state === "running" && job.pausable && (
            <IconButton label={t("jobs.pause")} onClick={() => void act("job_pause", job.id)}>
              <Pause size={16} />
            </IconButton>
          )}
          {job.state === "paused" && (
            <IconButton label={t("jobs.resume")} onClick={() => void act("job_resume", job.id)}>
              <Play size={16} />
            </IconButton>
          )}
          {active && (
            <IconButton label={t("jobs.cancel")} onClick={() => void act("job_cancel", job.id)}>
              <Cross size={16} />
            </IconButton>
          )}
          {(job.state === "failed" || job.state === "interrupted") && (
            <IconButton label={t("jobs.retry")} onClick={() => void act("job_retry", job.id)}>
              <Loop size={16} />
            </IconButton>
          )}
        </span>
      </div>
      {active && (
        <>
          <div
            className={job.state === "paused" ? "progress progress--paused" : "progress"}
            role="progressbar"
            aria-label={name}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent}
          >
            <div className="progress__fill" style={{ width: `${percent}%` }} />
          </div>
          <div className="job-row__status tabular">
            <span>{status}</span>
            {times !== "" && <span>{times}</span>}
          </div>
        </>
      )}
      {job.error && <p className="job-row__error selectable">{tMessage(job.error)}</p>}
      {warning && <p className="job-row__warning selectable">{tMessage(warning)}</p>}
      {troubled && <ImportOutcomeList outcome={outcome} />}
      {job.state === "interrupted" && <p className="job-row__hint">{t("jobs.interruptedHint")}</p>}
      <button
        type="button"
        className="job-row__log-toggle"
        aria-expanded={logOpen}
        aria-controls={logId}
        onClick={() => setLogOpen((o) => !o)}
      >
        <ChevronDown size={16} className={logOpen ? "chevron chevron--open" : "chevron"} />
        {t(logOpen ? "jobs.hideLog" : "jobs.showLog")}
      </button>
      <div id={logId}>{logOpen && <JobLog id={job.id} />}</div>
    </div>
  );
}
