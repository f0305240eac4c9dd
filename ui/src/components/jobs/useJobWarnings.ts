// The warnings an ended job logged, read from its log the first time they are asked for.
import { useEffect } from "react";
import { isActive, type Job, type LogEntry, useJobs } from "../../stores/jobs";

/** An ended job's warnings in the order logged; undefined while they are read, or for a job still active. */
export function useJobWarnings(job: Job | undefined): LogEntry[] | undefined {
  const ended = job !== undefined && !isActive(job);
  const id = job?.id;
  const warnings = useJobs((s) => (ended && id !== undefined ? s.warnings[id] : undefined));
  useEffect(() => {
    if (ended && id !== undefined) void useJobs.getState().loadWarnings(id);
  }, [ended, id]);
  return warnings;
}
