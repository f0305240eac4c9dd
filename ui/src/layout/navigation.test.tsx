import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createHashRouter, createMemoryRouter, RouterProvider } from "react-router";
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { ModuleView } from "../core/catalog";
import { useModules } from "../stores/modules";
import { useUi } from "../stores/ui";
import { moduleView } from "../test/modules";
import { routes } from "../routes";

const uiInitial = useUi.getState();
beforeEach(() => {
  useUi.setState(uiInitial, true);
  useModules.setState({ view: null, error: null });
});

function showModules(modules: ModuleView[]) {
  useModules.setState({ view: { coreVersion: "1.0.0", catalogGeneratedAt: 0, canRefresh: false, modules } });
}

function at(path: string) {
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  render(<RouterProvider router={router} />);
  return router;
}

const nav = () => screen.getByRole("navigation", { name: "Navigation principale" });
const names = (els: HTMLElement[]) => els.map((e) => e.textContent);

describe("Sidebar", () => {
  const catalogue = [
    moduleView("brindle-deck", { name: { fr: "Brindle Deck" } }),
    moduleView("talvex-press", { name: { fr: "Talvex Press" }, categories: ["audio"] }),
    moduleView("pendra-click", { name: { fr: "Pendra Click" } }),
    moduleView("sendra-mend", { name: { fr: "Sendra Mend" }, status: "broken" }),
    moduleView("x-noui", { name: { fr: "Sans page" }, categories: ["analyse"], entry: null }),
    moduleView("x-later", { name: { fr: "Plus tard" }, categories: ["analyse"], status: "available", version: null }),
    moduleView("lyrika-stage", { name: { fr: "Lyrika Stage" } }),
  ];

  test("the tools are the openable modules, by family in display order, catalogue order inside one", () => {
    showModules(catalogue);
    at("/");
    const headings = within(nav()).getAllByRole("button", { expanded: true });
    expect(names(headings)).toEqual(["Voix et chant", "Musique", "Traitement audio"]);
    const tools = within(nav())
      .getAllByRole("link")
      .filter((l) => l.getAttribute("href")?.startsWith("/m/"));
    expect(names(tools)).toEqual(["BDBrindle Deck", "LSLyrika Stage", "PCPendra Click", "TPTalvex Press"]);
    expect(tools[0].getAttribute("href")).toBe("/m/brindle-deck");
  });

  test("a closed family hides its modules, which collapsing lists again as icons", async () => {
    showModules(catalogue);
    at("/");
    await userEvent.click(within(nav()).getByRole("button", { name: "Voix et chant" }));
    expect(within(nav()).getByRole("button", { name: "Voix et chant" }).getAttribute("aria-expanded")).toBe("false");
    expect(within(nav()).queryByRole("link", { name: /Brindle Deck/ })).toBeNull();
    await userEvent.click(within(nav()).getByRole("button", { name: "Réduire le menu" }));
    expect(useUi.getState().sidebarCollapsed).toBe(true);
    const link = within(nav()).getByRole("link", { name: "Brindle Deck" });
    expect(link.getAttribute("title")).toBe("Brindle Deck");
    expect(within(nav()).getByRole("button", { name: "Déplier le menu" })).toBeTruthy();
  });

  test("a family whose modules are gone disappears with its heading", () => {
    showModules(catalogue);
    at("/");
    act(() => showModules(catalogue.filter((m) => m.id !== "talvex-press")));
    expect(within(nav()).queryByRole("button", { name: "Traitement audio" })).toBeNull();
  });

  test("without a usable module it says so when expanded, nothing when collapsed", async () => {
    showModules(catalogue.filter((m) => m.status === "broken" || m.entry === null));
    at("/");
    expect(within(nav()).getByText("Aucun module installé")).toBeTruthy();
    await userEvent.click(within(nav()).getByRole("button", { name: "Réduire le menu" }));
    expect(within(nav()).queryByText("Aucun module installé")).toBeNull();
  });

  test("the library button toggles the drawer and says it is pressed", async () => {
    at("/");
    const button = within(nav()).getByRole("button", { name: "Bibliothèque" });
    expect(button.getAttribute("title")).toBe("Bibliothèque (Ctrl+L)");
    expect(button.getAttribute("aria-pressed")).toBe("false");
    await userEvent.click(button);
    expect(useUi.getState().libraryOpen).toBe(true);
    expect(button.getAttribute("aria-pressed")).toBe("true");
  });

  test.each([
    ["/", ["Accueil"]],
    ["/studio", ["Studio"]],
    ["/projets", ["Studio"]],
    ["/modules", ["Catalogue de modules"]],
    ["/parametres", ["Paramètres"]],
    ["/parametres/licences", ["Paramètres"]],
    ["/parametresx", []],
    ["/aide/modules/brindle-deck", []],
  ])("on %s the active entries are %j", async (path, active) => {
    at(path);
    // The licences route first loads its chunk.
    await screen.findByRole("navigation", { name: "Navigation principale" });
    const current = within(nav())
      .getAllByRole("link")
      .filter((l) => l.getAttribute("aria-current") === "page");
    expect(names(current)).toEqual(active);
  });

  test("the help link is ink-coloured on the guide", () => {
    at("/aide/index");
    expect(within(nav()).getByRole("link", { name: "Aide" }).className).toContain("sidebar__help--active");
  });
});

describe("ModuleTabs", () => {
  const abc = ["a", "b", "c"].map((id) => moduleView(id, { name: { fr: id.toUpperCase() } }));

  test("nothing while no module is open", () => {
    at("/");
    expect(screen.queryByRole("toolbar")).toBeNull();
  });

  test.each([
    ["the active last", "/m/c", "c", "/m/b"],
    ["the active first", "/m/a", "a", "/m/c"],
    ["an inactive one", "/m/a", "b", "/m/a"],
  ])("closing %s", async (_, path, closed, after) => {
    showModules(abc);
    useUi.setState({ openModules: ["a", "b", "c"], recentModules: ["a", "b", "c"] });
    const router = at(path);
    const bar = screen.getByRole("toolbar", { name: "Modules ouverts" });
    await userEvent.click(within(bar).getByRole("button", { name: `Fermer ${closed.toUpperCase()}` }));
    expect(router.state.location.pathname).toBe(after);
    expect(useUi.getState().openModules).toEqual(["a", "b", "c"].filter((m) => m !== closed));
  });

  test("closing the last tab goes home", async () => {
    showModules(abc);
    useUi.setState({ openModules: ["b"], recentModules: ["b"] });
    const router = at("/m/b");
    await userEvent.click(screen.getByRole("button", { name: "Fermer B" }));
    expect(router.state.location.pathname).toBe("/");
    expect(screen.queryByRole("toolbar")).toBeNull();
  });

  test("tabs keep their opening order; the active one is marked; an uninstalled one shows its id", () => {
    showModules([abc[0]]);
    useUi.setState({ openModules: ["gone", "a"], recentModules: ["a", "gone"] });
    at("/m/a");
    const links = within(screen.getByRole("toolbar")).getAllByRole("link");
    expect(names(links)).toEqual(["gone", "A"]);
    expect(links.map((l) => l.getAttribute("aria-current"))).toEqual([null, "page"]);
    expect((links[0].querySelector(".module-tab__dot") as HTMLElement).style.background).toBe("var(--ink-faint)");
  });
});

describe("routes", () => {
  test("following a link to the library opens the drawer over the screen the user came from", async () => {
    window.history.replaceState(null, "", "/#/studio");
    const router = createHashRouter(routes);
    render(<RouterProvider router={router} />);
    await act(() => router.navigate("/bibliotheque"));
    await vi.waitFor(() => expect(window.location.hash).toBe("#/studio"));
    expect(useUi.getState().libraryOpen).toBe(true);
    router.dispose();
  });

  test("an unknown address shows a not-found view inside the layout", () => {
    at("/nulle-part");
    expect(screen.getByRole("heading", { name: "Page introuvable" })).toBeTruthy();
    expect(nav()).toBeTruthy();
  });
});
