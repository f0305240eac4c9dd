import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createMemoryRouter, RouterProvider, useLocation } from "react-router";
import { afterEach, describe, expect, test } from "vitest";
import type { ModuleView } from "../../core/catalog";
import type { LibraryFile } from "../../stores/library";
import type { ProjectSummary } from "../../stores/project";
import type { UpdateView } from "../../stores/update";
import { fresh, installShell, removeShell, settle } from "../../test/fakeShell";
import { moduleView } from "../../test/modules";
import { libraryFile } from "../../test/records";

function project(name: string, patch: Partial<ProjectSummary> = {}): ProjectSummary {
  return {
    path: `/p/${name}`,
    name,
    createdAt: Date.UTC(2024, 2, 5, 12),
    openedAt: null,
    modifiedAt: null,
    trackCount: 0,
    durationMs: 0,
    open: false,
    error: null,
    ...patch,
  };
}

// Where a click went, with the navigation state it carried.
function Landing() {
  const location = useLocation();
  return <p data-testid="landing">{`${location.pathname} ${JSON.stringify(location.state)}`}</p>;
}

interface Seed {
  projects?: ProjectSummary[];
  files?: LibraryFile[];
  modules?: ModuleView[];
  update?: UpdateView | null;
}

async function show({ projects = [], files = [], modules = [], update = null }: Seed, shell = true) {
  const fake = shell ? installShell({ player_load: () => null, project_open: () => null }) : (removeShell(), null);
  const s = await fresh(async () => ({
    ...(await import("../../stores/library")),
    ...(await import("../../stores/modules")),
    ...(await import("../../stores/project")),
    ...(await import("../../stores/update")),
    ...(await import("./Home")),
  }));
  s.useProject.setState({ list: projects, listLoaded: true });
  s.useLibrary.setState({ files, loaded: true });
  s.useModules.setState({ view: { coreVersion: "1.0.0", catalogGeneratedAt: 0, canRefresh: true, modules } });
  s.useUpdate.setState({ view: update });
  const router = createMemoryRouter(
    [
      { path: "/", element: <s.Home /> },
      { path: "*", element: <Landing /> },
    ],
    { initialEntries: ["/"] },
  );
  await act(async () => {
    render(<RouterProvider router={router} />);
  });
  return { shell: fake, ...s };
}

const section = (title: string) => screen.getByRole("heading", { name: title }).closest("section")!;

afterEach(() => removeShell());

describe("home page", () => {
  test("a fresh installation: the start card with the import button, and every block's empty state", async () => {
    await show({});
    expect(screen.getByRole("heading", { name: "Bienvenue dans ZORVANE" })).toBeTruthy();
    expect(screen.getByText("Votre première session commence ici")).toBeTruthy();
    expect(screen.getByText(/^Importez un morceau pour l'écouter/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Ouvrir dans le Studio" })).toBeNull();
    // The card's import button and the first action share the text; both work in the shell.
    const imports = screen.getAllByRole("button", { name: /^Importer des fichiers/ });
    expect(imports.map((b) => (b as HTMLButtonElement).disabled)).toEqual([false, false]);
    expect(within(section("Vos outils")).getByText("Aucun outil installé")).toBeTruthy();
    expect(
      within(section("Derniers fichiers")).getByRole("link", { name: "Ouvrir la bibliothèque" }).getAttribute("href"),
    ).toBe("/bibliotheque");
    expect(
      within(section("Derniers fichiers")).getByText("Les morceaux que vous écoutez apparaîtront ici."),
    ).toBeTruthy();
    expect(within(section("Derniers projets")).getByText("Vos projets récents apparaîtront ici.")).toBeTruthy();
    expect(
      within(section("Derniers projets")).getByRole("link", { name: "Voir mes projets" }).getAttribute("href"),
    ).toBe("/projets");
    expect(screen.queryByRole("status")).toBeNull();
  });

  test("a project in error is skipped; a never-opened project shows its creation date", async () => {
    const gone = project("Disparu", {
      error: { code: "project.notFound", params: {} },
      openedAt: Date.UTC(2025, 0, 1),
    });
    const projects = [
      gone,
      project("Maquette d'été", { trackCount: 3 }),
      project("Démo", { trackCount: 1, openedAt: Date.UTC(2024, 10, 20, 12), open: true }),
      project("Live", { openedAt: Date.UTC(2023, 6, 14, 12) }),
      project("Reprise"),
      project("Cinquième"),
    ];
    await show({ projects });
    expect(screen.getByRole("heading", { name: "Maquette d'été" })).toBeTruthy();
    expect(screen.getByText("3 pistes — Ouvert le 5 mars 2024")).toBeTruthy();
    const rows = within(section("Derniers projets")).getAllByRole("button");
    expect(rows.map((r) => r.textContent)).toEqual([
      "Maquette d'été3 pistes5 mars 2024",
      "Démo1 pisteOuvert",
      "LiveAucune piste14 juil. 2023",
      "RepriseAucune piste5 mars 2024",
    ]);
    expect(screen.queryByText("Disparu")).toBeNull();
  });

  test("the welcome card opens its project in the studio", async () => {
    const { shell } = await show({ projects: [project("Maquette")] });
    await userEvent.click(screen.getByRole("button", { name: "Ouvrir dans le Studio" }));
    await settle();
    expect(shell!.calls.find((c) => c.cmd === "project_open")?.args).toEqual({ path: "/p/Maquette" });
  });

  test("outside the desktop shell the main button and three actions are disabled; the modules still open", async () => {
    await show({ projects: [project("Maquette")] }, false);
    const disabled = (name: RegExp) => (screen.getByRole("button", { name }) as HTMLButtonElement).disabled;
    expect(disabled(/^Ouvrir dans le Studio/)).toBe(true);
    expect(disabled(/^Importer des fichiers/)).toBe(true);
    expect(disabled(/^Nouveau projet/)).toBe(true);
    expect(disabled(/^Ouvrir un projet/)).toBe(true);
    expect(disabled(/^Ajouter des modules/)).toBe(false);
    await userEvent.click(screen.getByRole("button", { name: /^Ajouter des modules/ }));
    expect(screen.getByTestId("landing").textContent).toBe("/modules null");
  });

  test("recent files: newest first, a missing one listed but not playable, a click plays", async () => {
    const files = [
      libraryFile(1, { title: "Été indien", artist: "Joe Dassin", durationMs: 227_000, lastUsedAt: 30 }),
      libraryFile(2, { title: null, name: "parti.wav", missing: true, lastUsedAt: 20 }),
      libraryFile(3, { title: "Nuit", artist: null, format: "flac", lastUsedAt: 40 }),
      libraryFile(4, { title: "Jamais lu", lastUsedAt: null }),
    ];
    const { shell } = await show({ files });
    const rows = within(section("Derniers fichiers")).getAllByRole("button");
    expect(
      rows.map((r) =>
        within(r)
          .getAllByText(/./)
          .map((e) => e.textContent),
      ),
    ).toEqual([
      ["Nuit", "flac", expect.any(String)],
      ["Été indien", "Joe Dassin", "3:47"],
      ["parti.wav", "Introuvable", expect.any(String)],
    ]);
    expect((rows[2] as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(rows[1]);
    expect(shell!.calls.find((c) => c.cmd === "player_load")?.args).toEqual({ id: 1, autoplay: true });
  });

  test("tools: only openable modules, by family, each opening its page", async () => {
    const modules = [
      moduleView("sonde", { categories: ["analyse"], name: { fr: "Sonde" } }),
      moduleView("pendra-click", { name: { fr: "Pendra Click" }, summary: { fr: "Un métronome" } }),
      moduleView("casse", { status: "broken", categories: ["voix"] }),
      moduleView("plus-tard", { status: "available", version: null }),
      moduleView("lyrika-stage", { name: { fr: "Lyrika Stage" } }),
      moduleView("nettoie", { categories: ["restauration"], name: { fr: "Nettoie" } }),
    ];
    await show({ modules });
    const cards = within(section("Vos outils")).getAllByRole("button");
    expect(cards.map((c) => c.querySelector(".home__tool-name")!.textContent)).toEqual([
      "Lyrika Stage",
      "Pendra Click",
      "Nettoie",
      "Sonde",
    ]);
    await userEvent.click(cards[1]);
    expect(screen.getByTestId("landing").textContent).toBe("/m/pendra-click null");
  });

  test.each([
    ["ready over available", { ready: "1.2.0", available: "1.3.0" }, "ZORVANE 1.2.0 est disponible."],
    ["available", { ready: null, available: "1.3.0" }, "ZORVANE 1.3.0 est disponible."],
  ])("update notice: %s, and its button lands on « À propos »", async (_, patch, line) => {
    await show({ update: { configured: true, current: "1.0.0", notes: null, ...patch } });
    expect(screen.getByRole("status").textContent).toBe(line);
    await userEvent.click(screen.getByRole("button", { name: "Voir la mise à jour" }));
    expect(screen.getByTestId("landing").textContent).toBe('/parametres {"section":"a-propos"}');
  });

  test("no notice when the update view offers nothing", async () => {
    await show({ update: { configured: true, current: "1.0.0", notes: null, ready: null, available: null } });
    expect(screen.queryByRole("button", { name: "Voir la mise à jour" })).toBeNull();
  });
});
