import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, test } from "vitest";
import type { AppError } from "../core/appError";
import { type Job, type JobState, useJobs } from "../stores/jobs";
import { settle } from "../test/fakeShell";
import { useJob, waitJob } from "./jobs";

function job(id: number, state: JobState, patch: Partial<Job> = {}): Job {
  return {
    id,
    kind: "ai.separate",
    state,
    progress: 0,
    step: null,
    elapsedMs: 0,
    etaMs: null,
    pausable: true,
    error: null,
    createdAt: 0,
    finishedAt: null,
    receivedAt: 0,
    ...patch,
  };
}

function put(...jobs: Job[]) {
  useJobs.setState((s) => ({ jobs: { ...s.jobs, ...Object.fromEntries(jobs.map((j) => [j.id, j])) } }));
}

/** What the promise did so far: "pending", "resolved" or the rejection value. */
function outcome(p: Promise<void>) {
  const seen: { value: "pending" | "resolved" | AppError } = { value: "pending" };
  p.then(
    () => (seen.value = "resolved"),
    (e: AppError) => (seen.value = e),
  );
  return seen;
}

beforeEach(() => useJobs.setState({ jobs: {} }));

describe("waitJob", () => {
  const failure = { code: "ai.installFailed", params: { step: "uv", detail: "x" } };
  test.each<[string, Job, "resolved" | AppError]>([
    ["done", job(1, "done"), "resolved"],
    ["failed with its error", job(1, "failed", { error: failure }), failure],
    ["failed without an error", job(1, "failed"), { code: "jobs.cancelled", params: {} }],
    [
      "cancelled",
      job(1, "cancelled", { error: { code: "jobs.cancelled", params: {} } }),
      { code: "jobs.cancelled", params: {} },
    ],
    ["interrupted", job(1, "interrupted"), { code: "jobs.interrupted", params: {} }],
  ])("an ended job settles at once: %s", async (_, ended, expected) => {
    put(ended);
    const seen = outcome(waitJob(1));
    await settle();
    expect(seen.value).toEqual(expected);
  });

  test("waits through the job's updates, then stops listening", async () => {
    const seen = outcome(waitJob(2));
    await settle();
    expect(seen.value).toBe("pending");
    put(job(2, "queued"));
    put(job(2, "running", { progress: 0.5 }));
    await settle();
    expect(seen.value).toBe("pending");
    put(job(2, "done", { progress: 1 }));
    await settle();
    expect(seen.value).toBe("resolved");
    // Later changes of the store do not settle it again, nor throw.
    put(job(2, "failed"));
    await settle();
    expect(seen.value).toBe("resolved");
  });

  test("an id that never reaches the store stays pending", async () => {
    const seen = outcome(waitJob(99));
    put(job(1, "done"), job(3, "failed"));
    await settle();
    expect(seen.value).toBe("pending");
  });
});

describe("useJob", () => {
  test("the newest active job of the kind; nothing once they ended", () => {
    put(job(4, "running"), job(7, "paused"), job(9, "running", { kind: "library.import" }), job(8, "done"));
    const { result } = renderHook(() => useJob("ai.separate"));
    expect(result.current?.id).toBe(7);
    act(() => put(job(7, "done")));
    expect(result.current?.id).toBe(4);
    act(() => put(job(4, "cancelled")));
    expect(result.current).toBeUndefined();
  });
});
