// Jobs as modules follow them: the newest active job of a kind (a hook), and a promise for a job's end.
import type { AppError } from "../core/appError";
import { isActive, type Job, useJobs } from "../stores/jobs";

/** Among the active jobs of `kind`, the newest (highest id); undefined when none. */
export function newestActive(jobs: Record<number, Job>, kind: string): Job | undefined {
  let found: Job | undefined;
  for (const job of Object.values(jobs)) {
    if (job.kind === kind && isActive(job) && (found === undefined || job.id > found.id)) found = job;
  }
  return found;
}

export function useJob(kind: string): Job | undefined {
  return useJobs((s) => newestActive(s.jobs, kind));
}

// An interrupted job was stopped by the program's end, not by the user: it says so, whatever it carries.
function endError(job: Job): AppError {
  if (job.state === "interrupted") return { code: "jobs.interrupted", params: {} };
  return job.error ?? { code: "jobs.cancelled", params: {} };
}

/**
 * Resolves when the job is done, rejects when it failed, was cancelled or interrupted. A job the store
 * does not hold yet is not finished: the promise waits, without time limit.
 */
export function waitJob(id: number): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const settled = (jobs: Record<number, Job>): boolean => {
      const job = jobs[id];
      if (job === undefined || isActive(job)) return false;
      if (job.state === "done") resolve();
      else reject(endError(job));
      return true;
    };
    if (settled(useJobs.getState().jobs)) return;
    const stop = useJobs.subscribe((s, previous) => {
      if (s.jobs !== previous.jobs && settled(s.jobs)) stop();
    });
  });
}
