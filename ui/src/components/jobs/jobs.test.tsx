import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, test, vi } from "vitest";
import type { JobView } from "../../stores/jobs";
import { fresh, installShell, settle } from "../../test/fakeShell";

function view(id: number, patch: Partial<JobView> = {}): JobView {
  return {
    id,
    kind: "cache.trim",
    state: "running",
    progress: 0.42,
    step: "cache.removing",
    elapsedMs: 10_000,
    etaMs: 20_000,
    pausable: true,
    error: null,
    createdAt: 0,
    finishedAt: null,
    ...patch,
  };
}

async function load() {
  return fresh(async () => ({
    ...(await import("../../stores/jobs")),
    ...(await import("./JobRow")),
    ...(await import("./JobList")),
    ...(await import("./JobsIndicator")),
    ...(await import("./JobProgress")),
  }));
}

afterEach(() => vi.useRealTimers());

describe("jobs store", () => {
  test("subscribes before listing, and a job an event delivered is not overwritten by the list", async () => {
    const shell = installShell();
    const lists = shell.hold("jobs_list");
    const { useJobs } = await load();
    const started = useJobs.getState().init();
    await settle();
    expect(shell.listeners("jobs:update")).toBe(1);
    expect(shell.calls.map((c) => c.cmd)).toEqual(["jobs_list"]);
    // The job changes state between the subscription and the list's answer.
    shell.emit("jobs:update", view(5, { state: "done", progress: 1 }));
    lists[0].resolve([view(5, { state: "running" }), view(4, { state: "queued" })]);
    await started;
    const { jobs } = useJobs.getState();
    expect(jobs[5].state).toBe("done");
    expect(jobs[4].state).toBe("queued");
    // Later events replace the entry whole.
    shell.emit("jobs:update", view(4, { state: "cancelled", step: null }));
    expect(useJobs.getState().jobs[4]).toMatchObject({ state: "cancelled", step: null });
  });

  test("a failing list is an error the job lists show", async () => {
    installShell({
      jobs_list: () => {
        throw { code: "store.error", params: { detail: "disque plein" } };
      },
    });
    const { useJobs, JobList } = await load();
    await useJobs.getState().init();
    render(<JobList />);
    expect(screen.getByRole("alert").textContent).toContain("Erreur de la base locale : disque plein");
    await userEvent.click(screen.getByRole("button", { name: "Fermer" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("an action only calls the back end; its refusal stays until cleared, a success does not clear it", async () => {
    const shell = installShell({
      jobs_list: () => [view(2, { state: "paused" })],
      job_resume: () => {
        throw { code: "jobs.invalidAction", params: {} };
      },
      job_cancel: () => null,
    });
    const { useJobs } = await load();
    await useJobs.getState().init();
    await useJobs.getState().act("job_resume", 2);
    expect(useJobs.getState().jobs[2].state).toBe("paused");
    expect(useJobs.getState().error?.code).toBe("jobs.invalidAction");
    await useJobs.getState().act("job_cancel", 2);
    expect(useJobs.getState().error?.code).toBe("jobs.invalidAction");
    expect(shell.calls.slice(-2)).toEqual([
      { cmd: "job_resume", args: { id: 2 } },
      { cmd: "job_cancel", args: { id: 2 } },
    ]);
  });

  test("outside the shell nothing is called", async () => {
    const { useJobs } = await load();
    await useJobs.getState().init();
    expect(useJobs.getState().jobs).toEqual({});
  });
});

describe("job views", () => {
  async function withJobs(views: JobView[], handlers = {}) {
    const shell = installShell({ jobs_list: () => views, ...handlers });
    const mod = await load();
    await mod.useJobs.getState().init();
    return { shell, ...mod };
  }

  test("a running job's times advance from when its view arrived, the remaining never below 0", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "performance"] });
    const { useJobs, JobRow } = await load();
    const job = { ...view(1), receivedAt: performance.now() };
    useJobs.setState({ jobs: { 1: job } });
    render(<JobRow job={job} />);
    expect(screen.getByText("10 s écoulées · environ 20 s restantes")).toBeTruthy();
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.getByText("13 s écoulées · environ 17 s restantes")).toBeTruthy();
    expect(screen.getByText("Suppression des fichiers — 42 %")).toBeTruthy();
    act(() => vi.advanceTimersByTime(30_000));
    expect(screen.getByText("43 s écoulées · environ 0 s restantes")).toBeTruthy();
  });

  test.each([
    // state, pausable, the actions offered, the status line, the times
    // Each view arrived 3 s ago: a running job's times move on, a paused job's stay as received.
    [
      "running",
      true,
      ["Mettre en pause", "Annuler"],
      "Suppression des fichiers — 42 %",
      "13 s écoulées · environ 17 s restantes",
    ],
    ["running", false, ["Annuler"], "Suppression des fichiers — 42 %", "13 s écoulées · environ 17 s restantes"],
    ["paused", true, ["Reprendre", "Annuler"], "Suppression des fichiers — 42 %", "10 s écoulées"],
    ["queued", true, ["Annuler"], "En attente d'une place libre", null],
    ["failed", false, ["Relancer"], null, null],
    ["interrupted", true, ["Relancer"], null, null],
    ["cancelled", true, [], null, null],
    ["done", true, [], null, null],
  ] as const)("a %s job (pausable %s)", async (state, pausable, actions, status, times) => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "performance"] });
    const { JobRow } = await load();
    const job = { ...view(1, { state, pausable }), receivedAt: performance.now() - 3000 };
    render(<JobRow job={job} />);
    const labels = screen
      .getAllByRole("button")
      .map((b) => b.getAttribute("aria-label"))
      .filter((l) => l !== null);
    expect(labels).toEqual(actions);
    const bar = screen.queryByRole("progressbar", { name: "Nettoyage du cache" });
    expect(bar?.getAttribute("aria-valuenow") ?? null).toBe(status === null ? null : "42");
    if (status !== null) expect(screen.getByText(status)).toBeTruthy();
    if (times !== null) expect(screen.getByText(times)).toBeTruthy();
    if (state === "paused") expect(bar?.className).toContain("progress--paused");
    if (state === "interrupted") expect(screen.getByText(/ZORVANE s'est fermé pendant ce traitement/)).toBeTruthy();
  });

  test.each([
    // kind, state, the line under the row, the badge's tone
    [
      "project.render",
      "done",
      "12 échantillons ont saturé (crête à +4,6 dB). Baissez le volume du projet, puis exportez à nouveau.",
      "warning",
    ],
    [
      "project.render",
      "failed",
      "12 échantillons ont saturé (crête à +4,6 dB). Baissez le volume du projet, puis exportez à nouveau.",
      "danger",
    ],
    // An import names its refusals in its own list, not again as the last warning.
    ["library.import", "done", null, "warning"],
  ] as const)("an ended %s job (%s) shows the last warning it logged", async (kind, state, line, tone) => {
    const log = [
      { at: 1, level: "warn", code: "library.fileFailed", params: { name: "a.wav", detail: "x" } },
      { at: 2, level: "info", code: "export.done", params: { path: "/x.wav", duration: "3", peakDb: "4.6" } },
      { at: 3, level: "warn", code: "export.clipped", params: { count: "12", peakDb: "4.6" } },
    ];
    const { JobRow, useJobs } = await withJobs([view(7, { kind, state, step: null, progress: 1 })], {
      job_log: () => log,
    });
    render(<JobRow job={useJobs.getState().jobs[7]} />);
    const badge = await screen.findByText(state === "done" ? "Terminé" : "Échec");
    await vi.waitFor(() => expect(useJobs.getState().warnings[7]).toHaveLength(2));
    await settle();
    const shown = document.querySelector(".job-row__warning");
    expect(shown?.textContent ?? null).toBe(line);
    expect(badge.className).toContain(`badge--${tone}`);
  });

  test("a clean finished job keeps its success badge and shows no warning", async () => {
    const { JobRow, useJobs } = await withJobs([view(8, { state: "done", step: null, progress: 1 })], {
      job_log: () => [{ at: 1, level: "info", code: "export.done", params: { path: "/x.wav" } }],
    });
    render(<JobRow job={useJobs.getState().jobs[8]} />);
    await vi.waitFor(() => expect(useJobs.getState().warnings[8]).toEqual([]));
    expect(screen.getByText("Terminé").className).toContain("badge--success");
    expect(document.querySelector(".job-row__warning")).toBeNull();
  });

  test("a job of a kind without a name is titled by its kind; its error prints as a sentence", async () => {
    const { JobRow } = await load();
    const job = {
      ...view(1, { kind: "karaoke.render", state: "failed", error: { code: "karaoke.noEncoder", params: {} } }),
      receivedAt: 0,
    };
    render(<JobRow job={job} />);
    expect(screen.getByText("karaoke.render")).toBeTruthy();
    expect(screen.getByText(/Ce FFmpeg ne sait pas écrire de vidéo H.264/)).toBeTruthy();
  });

  test("the log is read each time it is shown; a failure says why instead of passing for empty", async () => {
    let reads = 0;
    const { JobRow } = await withJobs([], {
      job_log: () => {
        reads += 1;
        if (reads === 1)
          return [{ at: Date.UTC(2025, 0, 1, 9, 5, 7), level: "warn", code: "library.noAudio", params: {} }];
        if (reads === 2) return [];
        throw { code: "store.error", params: { detail: "verrou" } };
      },
    });
    render(<JobRow job={{ ...view(3, { state: "done" }), receivedAt: 0 }} />);
    const toggle = screen.getByRole("button", { name: "Afficher le journal" });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    await userEvent.click(toggle);
    expect(await screen.findByText(/Aucun fichier audio pris en charge dans la sélection\./)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Masquer le journal" }).getAttribute("aria-expanded")).toBe("true");
    await userEvent.click(screen.getByRole("button", { name: "Masquer le journal" }));
    await userEvent.click(screen.getByRole("button", { name: "Afficher le journal" }));
    expect(await screen.findByText("Journal vide.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Masquer le journal" }));
    await userEvent.click(screen.getByRole("button", { name: "Afficher le journal" }));
    expect(await screen.findByText("Erreur de la base locale : verrou")).toBeTruthy();
    expect(reads).toBe(3);
  });

  test("the list is newest first, and only active jobs on request", async () => {
    const { JobList } = await withJobs([
      view(1, { kind: "library.import", state: "done" }),
      view(3, { kind: "cache.trim" }),
      view(2, { kind: "convert.batch", state: "queued" }),
    ]);
    const titles = () => [...document.querySelectorAll(".job-row__title")].map((e) => e.textContent);
    const { unmount } = render(<JobList />);
    expect(titles()).toEqual(["Nettoyage du cache", "Conversion audio", "Import dans la bibliothèque"]);
    unmount();
    render(<JobList activeOnly />);
    expect(titles()).toEqual(["Nettoyage du cache", "Conversion audio"]);
  });

  test("an empty list shows its empty state", async () => {
    const { JobList } = await withJobs([]);
    render(<JobList />);
    expect(screen.getByText("Aucun traitement en cours.")).toBeTruthy();
  });

  test("the indicator counts active jobs, pulses while one runs, and opens the whole list", async () => {
    const { useJobs, JobsIndicator } = await withJobs([
      view(1, { state: "paused" }),
      view(2, { state: "queued" }),
      view(3, { state: "done" }),
    ]);
    render(<JobsIndicator />);
    const button = screen.getByRole("button", { name: "2 en cours" });
    expect(screen.queryByTestId("jobs-running-dot")).toBeNull();
    act(() => useJobs.setState((s) => ({ jobs: { ...s.jobs, 2: { ...s.jobs[2], state: "running" } } })));
    expect(screen.getByTestId("jobs-running-dot")).toBeTruthy();
    await userEvent.click(button);
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByRole("heading", { name: "Traitements" })).toBeTruthy();
    expect(within(dialog).getAllByText("Nettoyage du cache")).toHaveLength(3);
    act(() => useJobs.setState({ jobs: {} }));
    expect(screen.getByRole("button", { name: "Traitements" })).toBeTruthy();
  });

  test("JobProgress: status by state, pause or resume when pausable, always cancel", async () => {
    const { shell, JobProgress } = await withJobs([], {
      job_pause: () => null,
      job_resume: () => null,
      job_cancel: () => null,
    });
    const job = { ...view(9), receivedAt: 0 };
    const { rerender } = render(<JobProgress job={job} label="Installation" />);
    expect(screen.getByText("Suppression des fichiers — 42 %")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Mettre en pause" }));
    rerender(<JobProgress job={{ ...job, state: "paused" }} label="Installation" />);
    expect(screen.getByText("En pause — 42 %")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Reprendre" }));
    rerender(<JobProgress job={{ ...job, state: "queued" }} label="Installation" />);
    expect(screen.getByText("En attente d'une place libre")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Mettre en pause" })).toBeNull();
    rerender(<JobProgress job={{ ...job, step: null }} label="Installation" />);
    expect(screen.getByText("Installation — 42 %")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Annuler" }));
    expect(shell.calls.slice(1).map((c) => c.cmd)).toEqual(["job_pause", "job_resume", "job_cancel"]);
  });
});
