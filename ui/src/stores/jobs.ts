// The back end's jobs, mirrored: the list once at start, then every "jobs:update". An event is always the
// newest truth, so the list never overwrites a job that an event already delivered.
import { create } from "zustand";
import type { AppError } from "../core/appError";
import { call, inShell, listen } from "../core/ipc";
import type { JobState, JobView, LogEntry } from "../core/records";

export type { JobState, JobView, LogEntry };

export interface Job extends JobView {
  /** The page's monotonic clock when this view arrived. */
  receivedAt: number;
}

export type JobAction = "job_cancel" | "job_pause" | "job_resume" | "job_retry";

/**
 * What a finished import left behind, read from its log: the files it refused and the files it imported
 * only in part (their end unreadable, or shorter than they declare). `live`: it ended during this run.
 */
export interface ImportOutcome {
  refused: LogEntry[];
  partial: LogEntry[];
  live: boolean;
}

const IMPORT = "library.import";
const REFUSED = new Set(["library.fileFailed"]);
const PARTIAL = new Set(["library.endedEarly", "library.truncated"]);

export function importOutcome(log: readonly LogEntry[], live: boolean): ImportOutcome {
  return { refused: log.filter((e) => REFUSED.has(e.code)), partial: log.filter((e) => PARTIAL.has(e.code)), live };
}

/** Whether an outcome has anything to say. */
export function outcomeTroubled(o: ImportOutcome | undefined): boolean {
  return o !== undefined && (o.refused.length > 0 || o.partial.length > 0);
}

export interface JobsState {
  jobs: Record<number, Job>;
  error: AppError | null;
  /** Jobs of this run that ended badly (failed, or finished with refusals) since the list was last seen. */
  attention: number[];
  /** Finished imports whose log has been read, by job id. */
  outcomes: Record<number, ImportOutcome>;
  /** The import that ended last during this run: the one whose outcome the library drawer tells. */
  lastImport: number | null;
  /** The warnings of ended jobs whose log has been read, in the order logged, by job id. */
  warnings: Record<number, LogEntry[]>;
  init(): Promise<void>;
  /** Reads a finished import's log once; an import that ends during this run is read at once. */
  loadOutcome(id: number): Promise<void>;
  /** Reads an ended job's warnings once (a job that is still active has none to read yet). */
  loadWarnings(id: number): Promise<void>;
  /** The user has read what an import of this run left behind: it is no longer announced. */
  dismissOutcome(id: number): void;
  act(action: JobAction, id: number): Promise<void>;
  /** A job's whole log, as the back end holds it now; rejects with its AppError. */
  readLog(id: number): Promise<LogEntry[]>;
  /** Asks the user to look at a job that finished but left something behind. */
  flag(id: number): void;
  /** The list has been seen: no job asks for attention any more. */
  markSeen(): void;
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

// An import that ends now: its refusals are read at once and, when there are any, the jobs button asks
// for a look even though the job itself succeeded.
async function finishImport(id: number): Promise<void> {
  reading.add(id);
  const outcome = await readOutcome(id, true);
  reading.delete(id);
  useJobs.setState((s) => ({ outcomes: { ...s.outcomes, [id]: outcome } }));
  if (outcomeTroubled(outcome)) useJobs.getState().flag(id);
}

function flagged(attention: number[], id: number): number[] {
  return attention.includes(id) ? attention : [...attention, id];
}

// Imports whose log is being read, so that a row and the event never read it twice.
const reading = new Set<number>();

// An ended job's log does not change: it is read once for its outcome and its warnings. A failed read
// counts as an empty log, as the log view does.
const endedLogs = new Map<number, Promise<LogEntry[]>>();

function endedLog(id: number): Promise<LogEntry[]> {
  let log = endedLogs.get(id);
  if (log === undefined) {
    log = call("job_log", { id }).catch(() => []);
    endedLogs.set(id, log);
  }
  return log;
}

async function readOutcome(id: number, live: boolean): Promise<ImportOutcome> {
  return importOutcome(await endedLog(id), live);
}

/** The warnings of a log, in the order logged. */
export function warningsOf(log: readonly LogEntry[]): LogEntry[] {
  return log.filter((e) => e.level === "warn");
}

export const useJobs = create<JobsState>()((set, get) => ({
  jobs: {},
  error: null,
  attention: [],
  outcomes: {},
  lastImport: null,
  warnings: {},

  async init() {
    if (!inShell || started) return;
    started = true;
    try {
      await listen("jobs:update", (view) => {
        const before = get().jobs[view.id];
        set((s) => {
          const jobs = { ...s.jobs, [view.id]: { ...view, receivedAt: monotonicNow() } };
          // A failure seen as it happens, not one of an earlier run listed at start.
          const failed = view.state === "failed" && s.jobs[view.id]?.state !== "failed";
          return failed ? { jobs, attention: flagged(s.attention, view.id) } : { jobs };
        });
        const ended = (view.state === "done" || view.state === "failed") && (!before || isActive(before));
        if (ended && view.kind === IMPORT) {
          // Taken as it ends, not once its log is read: two logs read at once may come back in any order.
          set({ lastImport: view.id });
          void finishImport(view.id);
        }
      });
    } catch (e) {
      set({ error: e as AppError });
      return;
    }
    try {
      const list = await call("jobs_list");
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

  readLog: (id) => call("job_log", { id }),

  async loadOutcome(id) {
    if (id in get().outcomes || reading.has(id)) return;
    reading.add(id);
    const outcome = await readOutcome(id, false);
    reading.delete(id);
    set((s) => (id in s.outcomes ? s : { outcomes: { ...s.outcomes, [id]: outcome } }));
  },

  async loadWarnings(id) {
    const job = get().jobs[id];
    if (id in get().warnings || !job || isActive(job)) return;
    const warnings = warningsOf(await endedLog(id));
    set((s) => (id in s.warnings ? s : { warnings: { ...s.warnings, [id]: warnings } }));
  },

  dismissOutcome: (id) =>
    set((s) => {
      const o = s.outcomes[id];
      return o?.live ? { outcomes: { ...s.outcomes, [id]: { ...o, live: false } } } : s;
    }),

  flag: (id) => set((s) => ({ attention: flagged(s.attention, id) })),
  markSeen: () => set((s) => (s.attention.length === 0 ? s : { attention: [] })),
  clearError: () => set({ error: null }),
}));
