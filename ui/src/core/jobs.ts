// The back end's jobs, mirrored: the list once at start, then every "jobs:update". An event is always the
// newest truth, so the list never overwrites a job that an event already delivered.
import { create } from "zustand";
import { type AppError, call, inShell, listen } from "./ipc";

export type JobState = "queued" | "running" | "paused" | "done" | "failed" | "cancelled" | "interrupted";

export interface JobView {
  id: number;
  kind: string;
  state: JobState;
  progress: number;
  step: string | null;
  elapsedMs: number;
  etaMs: number | null;
  pausable: boolean;
  error: AppError | null;
  createdAt: number;
  finishedAt: number | null;
}

export interface Job extends JobView {
  /** The page's monotonic clock when this view arrived. */
  receivedAt: number;
}

export interface LogEntry {
  at: number;
  level: "info" | "warn" | "error";
  code: string;
  params: Record<string, string>;
}

export type JobAction = "job_cancel" | "job_pause" | "job_resume" | "job_retry";

export interface JobsState {
  jobs: Record<number, Job>;
  error: AppError | null;
  init(): Promise<void>;
  act(action: JobAction, id: number): Promise<void>;
  clearError(): void;
}

export const monotonicNow = (): number => performance.now();

export function isActive(job: Pick<JobView, "state">): boolean {
  return job.state === "queued" || job.state === "running" || job.state === "paused";
}

export function sortJobs(jobs: Record<number, Job>): Job[] {
  return Object.values(jobs).sort((a, b) => b.id - a.id);
}

export interface JobTimes {
  elapsedMs: number;
  remainingMs: number | null;
  percent: number;
}

/** Elapsed and remaining time advanced by the time since the view arrived, while the job runs. */
export function jobTimes(job: Job, now: number): JobTimes {
  const drift = job.state === "running" ? Math.max(0, now - job.receivedAt) : 0;
  return {
    elapsedMs: job.elapsedMs + drift,
    remainingMs: job.etaMs === null ? null : Math.max(0, job.etaMs - drift),
    percent: Math.round(job.progress * 100),
  };
}

let started = false;

export const useJobs = create<JobsState>()((set) => ({
  jobs: {},
  error: null,

  async init() {
    if (!inShell || started) return;
    started = true;
    try {
      await listen<JobView>("jobs:update", (view) =>
        set((s) => ({ jobs: { ...s.jobs, [view.id]: { ...view, receivedAt: monotonicNow() } } })),
      );
    } catch (e) {
      set({ error: e as AppError });
      return;
    }
    try {
      const list = await call<JobView[]>("jobs_list");
      const now = monotonicNow();
      set((s) => {
        const jobs = { ...s.jobs };
        for (const view of list) if (!(view.id in jobs)) jobs[view.id] = { ...view, receivedAt: now };
        return { jobs };
      });
    } catch (e) {
      set({ error: e as AppError });
    }
  },

  async act(action, id) {
    try {
      await call(action, { id });
    } catch (e) {
      set({ error: e as AppError });
    }
  },

  clearError: () => set({ error: null }),
}));
