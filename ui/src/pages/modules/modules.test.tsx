import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, describe, expect, test } from "vitest";
import type { ModuleView } from "../../core/catalog";
import type { AppError } from "../../core/appError";
import type { Job, JobView } from "../../stores/jobs";
import { fresh, installShell, removeShell, settle } from "../../test/fakeShell";
import { moduleView } from "../../test/modules";

function job(id: number, patch: Partial<JobView> = {}): Job {
  return {
    id,
    kind: "modules.install",
    state: "running",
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

const available = (id: string, patch: Partial<ModuleView> = {}) =>
  moduleView(id, {
    status: "available",
    version: null,
    entry: null,
    availableVersion: "1.2.0",
    availableSize: 2_400_000,
    ...patch,
  });
const planned = (id: string, patch: Partial<ModuleView> = {}) =>
  moduleView(id, { status: "planned", version: null, entry: null, plannedPhase: 2, ...patch });
const BLOCKED: AppError = { code: "modules.coreTooOld", params: { version: "2.0.0" } };
const NETWORK: AppError = { code: "modules.network", params: { detail: "connexion refusée" } };

// The part under test inside a router, the stores seeded, in the shell (whose answers the test may give).
async function show(
  part: (s: Awaited<ReturnType<typeof load>>) => React.ReactNode,
  { modules = [] as ModuleView[], jobs = [] as Job[], canRefresh = false, handlers = {} } = {},
) {
  const shell = installShell(handlers);
  const s = await load();
  s.useModules.setState({ view: { coreVersion: "1.0.0", catalogGeneratedAt: 0, canRefresh, modules } });
  s.useJobs.setState({ jobs: Object.fromEntries(jobs.map((j) => [j.id, j])) });
  const router = createMemoryRouter([{ path: "*", element: part(s) }], { initialEntries: ["/modules"] });
  await act(async () => {
    render(<RouterProvider router={router} />);
  });
  return { shell, router, ...s };
}

const load = () =>
  fresh(async () => ({
    ...(await import("../../stores/jobs")),
    ...(await import("../../stores/modules")),
    ...(await import("./Header")),
    ...(await import("./ModuleActions")),
    ...(await import("./ModuleBadge")),
    ...(await import("./ModuleNote")),
    ...(await import("./ModuleSheet")),
    ...(await import("./Modules")),
  }));

afterEach(() => removeShell());

describe("module badge", () => {
  test.each<[string, ModuleView, Job | undefined, string, string]>([
    ["install job running", available("a", { jobId: 1 }), job(1), "Installation…", "signal"],
    [
      "update job queued",
      moduleView("a", { status: "updateAvailable", jobId: 1 }),
      job(1, { state: "queued" }),
      "Mise à jour…",
      "signal",
    ],
    ["job finished", moduleView("a", { jobId: 1 }), job(1, { state: "done" }), "Installé", "success"],
    ["job not yet known", available("a", { jobId: 9 }), undefined, "Disponible", "neutral"],
    ["planned", planned("a", { plannedPhase: 3 }), undefined, "Prévu en phase 3", "neutral"],
    ["update offered", moduleView("a", { status: "updateAvailable" }), undefined, "Mise à jour disponible", "signal"],
    ["broken", moduleView("a", { status: "broken" }), undefined, "Erreur", "danger"],
  ])("%s", async (_, m, j, label, tone) => {
    await show((s) => <s.ModuleBadge m={m} />, { modules: [m], jobs: j ? [j] : [] });
    expect(screen.getByText(label).className).toBe(`badge badge--${tone}`);
  });
});

describe("module note", () => {
  test.each<[string, Partial<JobView>, string, number, string, string[]]>([
    ["just started, no step", { progress: 0 }, "— 0 %", 0, "2%", ["Mettre en pause", "Annuler"]],
    [
      "downloading",
      { progress: 0.425, step: "modules.downloading" },
      "Téléchargement — 43 %",
      43,
      "43%",
      ["Mettre en pause", "Annuler"],
    ],
    [
      "paused",
      { state: "paused", progress: 0.5, step: "modules.downloading" },
      "En pause — 50 %",
      50,
      "50%",
      ["Reprendre", "Annuler"],
    ],
    ["queued", { state: "queued" }, "En attente d'une place libre — 0 %", 0, "2%", ["Annuler"]],
    [
      "not pausable",
      { progress: 1, pausable: false, step: "modules.installing" },
      "Installation — 100 %",
      100,
      "100%",
      ["Annuler"],
    ],
  ])("an active job, %s: bar, label and buttons", async (_, patch, label, value, width, buttons) => {
    const m = available("brindle", { name: { fr: "Brindle Deck" }, jobId: 4 });
    await show((s) => <s.ModuleNote m={m} />, { modules: [m], jobs: [job(4, patch)] });
    const bar = screen.getByRole("progressbar", { name: "Installation de Brindle Deck" });
    expect(bar.getAttribute("aria-valuenow")).toBe(String(value));
    expect((bar.firstElementChild as HTMLElement).style.width).toBe(width);
    expect(bar.classList.contains("module-note__bar--paused")).toBe(patch.state === "paused");
    expect(screen.getByText(label).getAttribute("aria-live")).toBe("polite");
    expect(screen.getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(buttons);
  });

  test("the job's buttons go through the jobs store", async () => {
    const m = available("a", { jobId: 4 });
    const { shell } = await show((s) => <s.ModuleNote m={m} />, {
      modules: [m],
      jobs: [job(4)],
      handlers: { job_pause: () => null, job_cancel: () => null },
    });
    await userEvent.click(screen.getByRole("button", { name: "Mettre en pause" }));
    await userEvent.click(screen.getByRole("button", { name: "Annuler" }));
    expect(shell.calls).toEqual([
      { cmd: "job_pause", args: { id: 4 } },
      { cmd: "job_cancel", args: { id: 4 } },
    ]);
  });

  test.each<[string, ModuleView, Job | undefined, string | null, string]>([
    [
      "failed install",
      available("a", { jobId: 2 }),
      job(2, { state: "failed", error: NETWORK }),
      "Installation impossible. Connexion impossible (connexion refusée).",
      "danger",
    ],
    [
      "failed update",
      moduleView("a", { status: "updateAvailable", jobId: 2 }),
      job(2, { state: "failed", error: NETWORK }),
      "Mise à jour impossible.",
      "danger",
    ],
    [
      "broken module",
      moduleView("a", { status: "broken", error: { code: "modules.fileMismatch", params: { path: "ui/index.js" } } }),
      undefined,
      null,
      "danger",
    ],
    ["blocked package", available("a", { blocked: BLOCKED }), undefined, null, "blocked"],
    [
      "blocked, failed job wins",
      available("a", { blocked: BLOCKED, jobId: 2 }),
      job(2, { state: "failed", error: NETWORK }),
      "Installation impossible.",
      "danger",
    ],
  ])("%s", async (_, m, j, lead, kind) => {
    await show((s) => <s.ModuleNote m={m} />, { modules: [m], jobs: j ? [j] : [] });
    const note = document.querySelector(".module-note")!;
    expect(note.className).toContain(`module-note--${kind}`);
    expect(note.className).toContain("selectable");
    if (lead) expect(note.textContent!.startsWith(lead)).toBe(true);
    expect(note.textContent).not.toMatch(/codes\.|\{\{/);
    expect(note.querySelector("svg") !== null).toBe(kind === "blocked");
  });

  test.each<[string, ModuleView, Job | undefined]>([
    ["cancelled job", available("a", { jobId: 2 }), job(2, { state: "cancelled" })],
    ["done job", moduleView("a", { jobId: 2 }), job(2, { state: "done" })],
    [
      "blocked update of an installed module shown only when offered",
      moduleView("a", { status: "installed", blocked: BLOCKED }),
      undefined,
    ],
  ])("no note: %s", async (_, m, j) => {
    await show((s) => <s.ModuleNote m={m} />, { modules: [m], jobs: j ? [j] : [] });
    expect(document.querySelector(".module-note")).toBeNull();
  });
});

describe("module actions", () => {
  // Buttons as "text:variant", then the menu's entries as "text" with "(off)" when disabled, "---" a rule.
  async function controls(m: ModuleView, j?: Job, details = true) {
    const user = userEvent.setup();
    const s = await show((s) => <s.ModuleActions m={m} onDetails={details ? () => undefined : undefined} />, {
      modules: [m],
      jobs: j ? [j] : [],
    });
    const buttons = screen.queryAllByRole("button");
    const menu = buttons.find((b) => b.getAttribute("aria-haspopup") === "menu");
    const plain = buttons
      .filter((b) => b !== menu)
      .map((b) => `${b.textContent}:${b.className.match(/button--(\w+)/)![1]}`);
    let entries: string[] = [];
    if (menu) {
      expect(menu.getAttribute("aria-label")).toBe(`Actions pour ${m.name.fr}`);
      menu.focus();
      await user.keyboard("{Enter}");
      entries = [...document.querySelectorAll("[role=menuitem], [role=separator]")].map((e) =>
        e.getAttribute("role") === "separator"
          ? "---"
          : `${e.textContent}${e.hasAttribute("data-disabled") ? " (off)" : ""}`,
      );
    }
    return { plain, entries, ...s };
  }

  test.each<[string, ModuleView, Job | undefined, boolean, string[], string[]]>([
    ["available", available("a"), undefined, true, ["Installer:primary"], ["Voir la fiche"]],
    ["available, blocked: details only", available("a", { blocked: BLOCKED }), undefined, true, [], ["Voir la fiche"]],
    [
      "available, last job failed",
      available("a", { jobId: 3 }),
      job(3, { state: "failed", error: NETWORK }),
      true,
      ["Réessayer:primary"],
      ["Voir la fiche"],
    ],
    [
      "available, last job cancelled",
      available("a", { jobId: 3 }),
      job(3, { state: "cancelled" }),
      true,
      ["Installer:primary"],
      ["Voir la fiche"],
    ],
    ["installing", available("a", { jobId: 3 }), job(3), true, [], ["Voir la fiche"]],
    ["installed", moduleView("a"), undefined, true, ["Ouvrir:primary"], ["Voir la fiche", "---", "Désinstaller"]],
    ["installed, no page, no details", moduleView("a", { entry: null }), undefined, false, [], ["Désinstaller"]],
    [
      "update offered, previous kept",
      moduleView("a", { status: "updateAvailable", availableVersion: "2.0.0", previousVersion: "0.9.0" }),
      undefined,
      true,
      ["Ouvrir:secondary", "Mettre à jour vers 2.0.0:primary"],
      ["Voir la fiche", "Revenir à la version 0.9.0", "---", "Désinstaller"],
    ],
    [
      "update running: open stays, rollback and uninstall disabled",
      moduleView("a", { status: "updateAvailable", availableVersion: "2.0.0", previousVersion: "0.9.0", jobId: 5 }),
      job(5),
      true,
      ["Ouvrir:primary"],
      ["Voir la fiche", "Revenir à la version 0.9.0 (off)", "---", "Désinstaller (off)"],
    ],
    [
      "broken, package offered",
      moduleView("a", { status: "broken", availableVersion: "1.0.0" }),
      undefined,
      false,
      ["Réinstaller:primary"],
      ["Désinstaller"],
    ],
    [
      "broken, nothing offered",
      moduleView("a", { status: "broken", previousVersion: "0.9.0" }),
      undefined,
      false,
      [],
      ["Revenir à la version 0.9.0", "---", "Désinstaller"],
    ],
    ["planned", planned("a"), undefined, false, [], []],
  ])("%s", async (_, m, j, details, plain, entries) => {
    const got = await controls(m, j, details);
    expect(got.plain).toEqual(plain);
    expect(got.entries).toEqual(entries);
  });

  test("open goes to the module's page; install and rollback call the store", async () => {
    const m = moduleView("quorra", { status: "updateAvailable", availableVersion: "2.0.0", previousVersion: "0.9.0" });
    const { router, shell } = await controls(m);
    shell.on("module_rollback", () => ({
      coreVersion: "1.0.0",
      catalogGeneratedAt: 0,
      canRefresh: false,
      modules: [],
    }));
    shell.on("module_install", () => 7);
    await userEvent.click(screen.getByRole("menuitem", { name: "Revenir à la version 0.9.0" }));
    await userEvent.click(screen.getByRole("button", { name: /Mettre à jour vers 2\.0\.0/ }));
    await settle();
    expect(shell.calls).toEqual([
      { cmd: "module_rollback", args: { id: "quorra" } },
      { cmd: "module_install", args: { id: "quorra" } },
    ]);
    await userEvent.click(screen.getByRole("button", { name: "Ouvrir" }));
    expect(router.state.location.pathname).toBe("/m/quorra");
  });
});

describe("catalogue page", () => {
  const page = (opts: Parameters<typeof show>[1]) => show((s) => <s.Modules />, opts);
  const section = (title: string) => screen.getByRole("heading", { name: title }).closest("section")!;

  test("groups in list order, rows and planned lines; no header without refresh or error", async () => {
    await page({
      modules: [
        available("talvex", { name: { fr: "Talvex Press" }, availableSize: null }),
        moduleView("brindle", { name: { fr: "Brindle Deck" }, version: "1.4.0" }),
        planned("rondel", { name: { fr: "Rondel Mix" }, summary: { fr: "Enchaîner des morceaux" }, plannedPhase: 4 }),
        moduleView("ostrel", { name: { fr: "Ostrel Lens" }, status: "broken", error: NETWORK }),
        available("lumeri", { name: { fr: "Lumeri Polish" } }),
      ],
    });
    const names = (title: string) =>
      [...section(title).querySelectorAll(".module-row__name, .module-planned__name")].map((e) => e.textContent);
    expect(names("Installés")).toEqual(["Brindle Deck", "Ostrel Lens"]);
    expect(names("Disponibles")).toEqual(["Talvex Press", "Lumeri Polish"]);
    expect(names("À venir")).toEqual(["Rondel Mix"]);
    expect(within(section("Installés")).getByText("Version 1.4.0")).toBeTruthy();
    expect(within(section("Disponibles")).getByText("Version 1.2.0, 0 o")).toBeTruthy();
    expect(within(section("Disponibles")).getByText("Version 1.2.0, 2,3 Mo")).toBeTruthy();
    const line = within(section("À venir")).getByRole("button");
    expect(line.textContent).toBe("Rondel MixEnchaîner des morceauxPrévu en phase 4");
    expect(document.querySelector(".modules__header")).toBeNull();
  });

  test.each<[string, ModuleView[], string]>([
    [
      "a blocked module is still available",
      [available("a", { blocked: BLOCKED }), planned("b")],
      "Choisissez un module dans la liste « Disponibles » pour l'installer.",
    ],
    [
      "only planned modules",
      [planned("b")],
      "Aucun module n'est encore publié. Brindle Deck, Quorra Shift et Talvex Press arrivent en phase 2.",
    ],
  ])("nothing installed, %s", async (_, modules, hint) => {
    await page({ modules });
    expect(within(section("Installés")).getByText("Aucun module installé.")).toBeTruthy();
    expect(within(section("Installés")).getByText(hint)).toBeTruthy();
  });

  test.each<[number, string, string[]]>([
    [1, "Mettre à jour le module", ["m0"]],
    [2, "Mettre à jour le module", ["m0"]],
    [4, "Tout mettre à jour (3)", ["m0", "m2", "m3"]],
  ])(
    "update all with %i outdated, the second blocked: one install per update that can go, in list order, none awaited",
    async (count, label, sent) => {
      const outdated = Array.from({ length: count }, (_, i) =>
        moduleView(`m${i}`, {
          status: "updateAvailable",
          availableVersion: "2.0.0",
          blocked: i === 1 ? BLOCKED : null,
        }),
      );
      const { shell } = await page({ modules: [moduleView("fresh"), ...outdated], canRefresh: true });
      const held = shell.hold("module_install");
      await userEvent.click(screen.getByRole("button", { name: label }));
      await settle();
      // Every request is out while none has been answered; the blocked one is not offered.
      expect(held).toHaveLength(sent.length);
      expect(shell.calls.map((c) => c.args?.id)).toEqual(sent);
    },
  );

  test("an update blocked by a dependant is not offered in the header", async () => {
    const blocked = moduleView("base", {
      status: "updateAvailable",
      version: "1.2.0",
      availableVersion: "2.0.0",
      blocked: { code: "modules.requiredBy", params: { module: "dependant" } },
    });
    await page({ modules: [blocked, moduleView("dependant", { name: { fr: "Module dépendant" } })], canRefresh: true });
    expect(screen.queryByRole("button", { name: /mettre à jour/i })).toBeNull();
    // The note names the dependant as the list shows it.
    expect(
      screen.getByText(
        "Impossible : le module Module dépendant a besoin de ce module dans sa version actuelle. Désinstallez Module dépendant d'abord.",
      ),
    ).toBeTruthy();
  });

  test("the header: refresh spins and is disabled meanwhile, the banner closes", async () => {
    const { shell, useModules } = await page({ modules: [moduleView("a")], canRefresh: true });
    const answer = shell.hold("modules_refresh");
    const refresh = screen.getByRole("button", { name: "Actualiser le catalogue" });
    await userEvent.click(refresh);
    expect((refresh as HTMLButtonElement).disabled).toBe(true);
    expect(refresh.querySelector(".modules__spin")).not.toBeNull();
    await act(async () => answer[0].reject({ code: "modules.noCatalogUrl", params: {} }));
    expect((refresh as HTMLButtonElement).disabled).toBe(false);
    const banner = screen.getByRole("alert");
    expect(banner.textContent).not.toMatch(/codes\./);
    await userEvent.click(within(banner).getByRole("button", { name: "Fermer" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(useModules.getState().error).toBeNull();
    expect(screen.queryByRole("button", { name: /mettre à jour/i })).toBeNull();
  });

  test("an error alone shows the header with its banner", async () => {
    const s = await page({ modules: [] });
    act(() => s.useModules.setState({ error: NETWORK }));
    expect(screen.getByRole("alert").textContent).toContain("connexion refusée");
    expect(screen.queryByRole("button", { name: "Actualiser le catalogue" })).toBeNull();
  });

  test.each<[number, string, string]>([
    [new Date(2026, 11, 16, 14, 5).getTime(), "fr", "16 décembre 2026 à 14:05"],
    [new Date(2027, 0, 2, 9, 30).getTime(), "en-GB", "2 January 2027 at 09:30"],
  ])("catalogue date %#", async (ms, locale, expected) => {
    const { catalogDate } = await load();
    expect(catalogDate(ms, locale)).toBe(expected);
  });

  test("the sheet follows the live record: uninstalled but listed stays open as available; gone from the list closes", async () => {
    const installed = moduleView("brindle", {
      name: { fr: "Brindle Deck" },
      version: "1.4.0",
      previousVersion: "1.3.0",
      availableVersion: "1.4.0",
      availableSize: 1024,
      permissions: ["audio.engine", "net.raw"],
      dependencies: { "core.engine": ">=1.0", talvex: "^1.0", ghost: "*" },
      categories: ["voix", "inconnue"],
      summary: { fr: "Résumé" },
      description: {},
    });
    const talvex = available("talvex", { name: { fr: "Talvex Press" } });
    const s = await page({ modules: [installed, talvex] });
    await userEvent.click(screen.getByRole("button", { name: "Brindle Deck" }));
    const sheet = screen.getByRole("dialog", { name: "Brindle Deck" });
    const facts = [...sheet.querySelectorAll("dt")].map(
      (dt) => `${dt.textContent}=${dt.nextElementSibling!.textContent}`,
    );
    expect(facts).toEqual([
      "Version installée=1.4.0",
      "Version de secours=1.3.0",
      "Taille du paquet=1 Ko",
      "Accès demandés=Lecture audionet.raw",
      "Nécessite=composant engine de ZORVANE >=1.0Talvex Press ^1.0ghost *",
    ]);
    expect(within(sheet).getByText("Résumé")).toBeTruthy();
    expect(within(sheet).getByText("Voix")).toBeTruthy();
    expect(within(sheet).getByText("inconnue")).toBeTruthy();
    expect(within(sheet).getByText(/^Paquet signé par ZORVANE/)).toBeTruthy();
    expect(within(sheet).queryByRole("button", { name: /Actions pour/ })).not.toBeNull();

    const view = s.useModules.getState().view!;
    const gone = { ...installed, status: "available" as const, version: null, previousVersion: null, entry: null };
    act(() => s.useModules.setState({ view: { ...view, modules: [gone, talvex] } }));
    expect(within(screen.getByRole("dialog", { name: "Brindle Deck" })).getByText("Disponible")).toBeTruthy();
    expect(within(screen.getByRole("dialog")).getByRole("button", { name: /Installer/ })).toBeTruthy();

    act(() => s.useModules.setState({ view: { ...view, modules: [talvex] } }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  test("a planned module's sheet: the roadmap hint, no facts, no actions; Escape closes and focus returns", async () => {
    const user = userEvent.setup();
    await page({
      modules: [planned("rondel", { name: { fr: "Rondel Mix" }, description: { fr: "Longue description" } })],
    });
    const line = screen.getByRole("button", { name: /Rondel Mix/ });
    await user.click(line);
    const sheet = screen.getByRole("dialog", { name: "Rondel Mix" });
    expect(within(sheet).getByText(/^Ce module n'est pas encore publié. Il est prévu en phase 2/)).toBeTruthy();
    expect(within(sheet).getByText("Longue description")).toBeTruthy();
    expect(sheet.querySelector("dl")).toBeNull();
    expect(
      within(sheet)
        .getAllByRole("button")
        .map((b) => b.getAttribute("aria-label")),
    ).toEqual(["Fermer"]);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(line);
  });
});
