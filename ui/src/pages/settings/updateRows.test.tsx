import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, test } from "vitest";
import type { JobView } from "../../stores/jobs";
import type { UpdateView } from "../../stores/update";
import { fresh, type Handler, installShell, removeShell, settle } from "../../test/fakeShell";
import { settingsRecord } from "../../test/records";

const base: UpdateView = { configured: true, current: "1.0.0", available: null, notes: null, ready: null };

function job(id: number, patch: Partial<JobView> = {}): JobView & { receivedAt: number } {
  return {
    id,
    kind: "app.update",
    state: "running",
    progress: 0.42,
    step: "update.downloading",
    elapsedMs: 0,
    etaMs: null,
    pausable: false,
    error: null,
    createdAt: 0,
    finishedAt: null,
    receivedAt: 0,
    ...patch,
  };
}

async function rows({
  view = null as UpdateView | null,
  jobs = [] as JobView[],
  handlers = {} as Record<string, Handler>,
  shell = true,
} = {}) {
  const fake = shell
    ? installShell({ update_check: () => view, settings_get: () => settingsRecord(), ...handlers })
    : (removeShell(), null);
  const s = await fresh(async () => ({
    ...(await import("../../stores/update")),
    ...(await import("../../stores/jobs")),
    ...(await import("../../stores/settings")),
    ...(await import("./UpdateRows")),
  }));
  s.useUpdate.setState({ view });
  s.useJobs.setState({ jobs: Object.fromEntries(jobs.map((j) => [j.id, { ...j, receivedAt: 0 }])) });
  await act(async () => {
    render(<s.UpdateRows />);
  });
  await settle();
  return { shell: fake, ...s };
}

const status = () => screen.queryByRole("status")?.textContent ?? null;
const onlyButton = () => screen.getAllByRole("button").filter((b) => !b.closest(".job-progress"));

afterEach(() => removeShell());

describe("update rows", () => {
  test.each<[string, Partial<UpdateView>, JobView[], string, string, boolean]>([
    [
      "no endpoint",
      { configured: false },
      [],
      "L'adresse des mises à jour sera fixée avant la première diffusion publique. En attendant, installez les nouvelles versions à la main.",
      "Chercher maintenant",
      true,
    ],
    ["no newer release", {}, [], "ZORVANE est à jour.", "Chercher maintenant", false],
    [
      "a newer release",
      { available: "1.0.1", notes: "Correctifs\nPlus rapide" },
      [],
      "ZORVANE 1.0.1 est disponible.",
      "Télécharger",
      false,
    ],
    ["a download running", { available: "1.0.1" }, [job(3)], "ZORVANE 1.0.1 est disponible.", "Télécharger", true],
    [
      "ready, a newer one available",
      { available: "1.0.2", notes: "n", ready: "1.0.1" },
      [],
      "ZORVANE 1.0.1 est téléchargée et vérifiée.",
      "Redémarrer et installer",
      false,
    ],
  ])("%s: status line and its one button", async (_, patch, jobs, line, label, disabled) => {
    await rows({ view: { ...base, ...patch }, jobs });
    expect(status()).toBe(line);
    const buttons = onlyButton();
    expect(buttons.map((b) => b.textContent)).toEqual([label]);
    expect((buttons[0] as HTMLButtonElement).disabled).toBe(disabled);
    // Notes only for an available update not yet downloaded, line breaks kept.
    const notes = document.querySelector(".update-notes");
    expect(notes?.textContent ?? null).toBe(patch.notes && !patch.ready ? patch.notes : null);
    expect(screen.queryByText(/^ZORVANE se ferme/) !== null).toBe(Boolean(patch.ready));
    expect(screen.queryByRole("progressbar", { name: "Téléchargement de la mise à jour" }) !== null).toBe(
      jobs.length > 0,
    );
  });

  test("outside the desktop shell: the desktop-only line, a disabled check, no command", async () => {
    await rows({ shell: false });
    expect(status()).toBe("Disponible dans l'application de bureau.");
    expect((screen.getByRole("button", { name: "Chercher maintenant" }) as HTMLButtonElement).disabled).toBe(true);
  });

  test("without a view the rows check once, quietly; a failed click-check then shows its error", async () => {
    const { shell } = await rows({
      handlers: {
        update_check: () => {
          throw { code: "update.failed", params: { detail: "réseau injoignable" } };
        },
      },
    });
    expect(shell!.calls.filter((c) => c.cmd === "update_check")).toHaveLength(1);
    expect(status()).toBeNull();
    expect(screen.queryByText(/La mise à jour a échoué/)).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Chercher maintenant" }));
    await settle();
    expect(screen.getByText("La mise à jour a échoué : réseau injoignable")).toBeTruthy();
  });

  test("a download that ends done is followed by one quiet check that shows the install button", async () => {
    let view: UpdateView = { ...base, available: "1.0.1" };
    const { shell, useJobs } = await rows({ view, jobs: [job(4)], handlers: { update_check: () => view } });
    const checks = () => shell!.calls.filter((c) => c.cmd === "update_check").length;
    expect(checks()).toBe(0);
    view = { ...base, available: "1.0.1", ready: "1.0.1" };
    await act(async () => {
      useJobs.setState((s) => ({ jobs: { ...s.jobs, 4: { ...s.jobs[4], state: "done", progress: 1 } } }));
    });
    await settle();
    expect(checks()).toBe(1);
    expect(screen.getByRole("button", { name: "Redémarrer et installer" })).toBeTruthy();
    // The same finished job does not check again.
    await act(async () => {
      useJobs.setState((s) => ({ jobs: { ...s.jobs, 4: { ...s.jobs[4], finishedAt: 9 } } }));
    });
    await settle();
    expect(checks()).toBe(1);
  });

  test("the buttons call their commands; the start-up switch saves the setting", async () => {
    const { shell, useSettings } = await rows({
      view: { ...base, available: "1.0.1" },
      handlers: { update_download: () => 5, settings_update: (a) => (a as { settings: unknown }).settings },
    });
    await useSettings.getState().load();
    await userEvent.click(screen.getByRole("button", { name: "Télécharger" }));
    const toggle = screen.getByRole("switch", { name: "Chercher au démarrage" });
    expect((toggle as HTMLInputElement).checked).toBe(false);
    await userEvent.click(toggle);
    await settle();
    expect(shell!.calls.find((c) => c.cmd === "update_download")).toBeTruthy();
    expect(shell!.calls.find((c) => c.cmd === "settings_update")?.args).toMatchObject({
      settings: { checkUpdates: true },
    });
    expect((toggle as HTMLInputElement).checked).toBe(true);
  });
});
