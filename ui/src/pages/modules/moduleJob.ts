// A module's install job, as the jobs store knows it, and the three flags that decide its actions.
import type { ModuleView } from "../../core/catalog";
import { isActive, type Job, useJobs } from "../../stores/jobs";

/** The job the view names, or nothing (no job yet, or the jobs store has not heard of it). */
export function useModuleJob(m: Pick<ModuleView, "jobId">): Job | undefined {
  const id = m.jobId;
  return useJobs((s) => (id === null ? undefined : s.jobs[id]));
}

export interface ModuleFlags {
  busy: boolean;
  failed: boolean;
  installable: boolean;
}

export function moduleFlags(m: Pick<ModuleView, "availableVersion" | "blocked">, job: Job | undefined): ModuleFlags {
  return {
    busy: job !== undefined && isActive(job),
    failed: job?.state === "failed",
    installable: m.availableVersion !== null && m.blocked === null,
  };
}
