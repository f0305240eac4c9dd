// The outcome a job row shows under a finished import.
import { useEffect } from "react";
import { type ImportOutcome, type Job, useJobs } from "../../stores/jobs";

/** A finished import's outcome, read from its log the first time it is asked for; null for other jobs. */
export function useImportOutcome(job: Job): ImportOutcome | null {
  const finished = job.kind === "library.import" && (job.state === "done" || job.state === "failed");
  const outcome = useJobs((s) => (finished ? s.outcomes[job.id] : undefined));
  useEffect(() => {
    if (finished) void useJobs.getState().loadOutcome(job.id);
  }, [finished, job.id]);
  return outcome ?? null;
}
