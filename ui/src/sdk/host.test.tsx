import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createMemoryRouter, RouterProvider } from "react-router";
import { beforeEach, describe, expect, test, vi } from "vitest";
import { MODULE_ORIGIN, type ModuleView } from "../core/catalog";
import { useModules } from "../stores/modules";
import { useUi } from "../stores/ui";
import { routes } from "../routes";
import { moduleView } from "../test/modules";
import { importEntry } from "./importEntry";
import { appNavigate } from "./navigate";
import type { ZorvaneSdk } from "./sdk";

vi.mock("./importEntry", () => ({ importEntry: vi.fn() }));

interface Record_ {
  mounts: string[];
  unmounts: number;
  sdks: ZorvaneSdk[];
}

// Entry files by address; an address that is not here fails to load as a missing file would.
let files: Map<string, unknown>;
let records: Map<string, Record_>;

function recordOf(id: string): Record_ {
  let r = records.get(id);
  if (!r) records.set(id, (r = { mounts: [], unmounts: 0, sdks: [] }));
  return r;
}

/** A module that says its name and version through its render root. */
function drawing(id: string) {
  return {
    mount(element: HTMLElement, sdk: ZorvaneSdk) {
      const r = recordOf(id);
      r.mounts.push(sdk.moduleVersion);
      r.sdks.push(sdk);
      const root = sdk.createRoot(element);
      root.render(<p>{`${id} monté en ${sdk.moduleVersion}`}</p>);
      return () => {
        r.unmounts++;
        root.unmount();
      };
    },
  };
}

function serve(m: ModuleView, entry: unknown = drawing(m.id)) {
  files.set(`${MODULE_ORIGIN}/${m.id}/${m.entry}?v=${encodeURIComponent(m.version ?? "")}`, entry);
}

function showModules(modules: ModuleView[]) {
  act(() => useModules.setState({ view: { coreVersion: "1.0.0", catalogGeneratedAt: 0, canRefresh: false, modules } }));
}

function at(path: string) {
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  render(<RouterProvider router={router} />);
  return router;
}

const slot = (id: string) => document.querySelector<HTMLElement>(`[data-module="${id}"]`);
const requested = () => vi.mocked(importEntry).mock.calls.map(([url]) => url);
const tabs = () =>
  within(screen.getByRole("toolbar", { name: "Modules ouverts" }))
    .getAllByRole("link")
    .map((l) => l.textContent);

const uiInitial = useUi.getState();
beforeEach(() => {
  files = new Map();
  records = new Map();
  useUi.setState(uiInitial, true);
  useModules.setState({ view: null, error: null });
  vi.mocked(importEntry).mockImplementation(async (url: string) => {
    if (!files.has(url)) throw new TypeError(`Failed to fetch dynamically imported module: ${url}`);
    return files.get(url);
  });
});

describe("loading and mounting", () => {
  test("a visit mounts the entry from its versioned address, in a page of the module's colour", async () => {
    const a = moduleView("essai", { name: { fr: "Essai" }, version: "1.2.0+b 7" });
    serve(a);
    showModules([a]);
    at("/m/essai");
    await screen.findByText("essai monté en 1.2.0+b 7");
    expect(requested()).toEqual([`${MODULE_ORIGIN}/essai/ui/index.js?v=1.2.0%2Bb%207`]);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Essai");
    const wrapper = slot("essai")!;
    expect(wrapper.hidden).toBe(false);
    expect(wrapper.style.getPropertyValue("--violet")).toBe("var(--c-sky)");
    expect(wrapper.style.getPropertyValue("--focus")).toBe("var(--c-sky)");
    expect(wrapper.style.getPropertyValue("--blue")).toBe("color-mix(in srgb, var(--c-sky), var(--ink) 16%)");
    expect(recordOf("essai").sdks[0].moduleId).toBe("essai");
    expect(tabs()).toEqual(["Essai"]);
  });

  test.each<[string, () => unknown, string]>([
    ["an entry without mount", () => ({ version: 1 }), "Le module ne fournit pas de point d'entrée valide."],
    [
      "a mount that throws an AppError",
      () => ({
        mount() {
          throw { code: "modules.permissionDenied", params: { permission: "ai.run" } };
        },
      }),
      "Le module n'a pas déclaré l'accès « ai.run ».",
    ],
    [
      "a mount that throws an object whose code is not a text",
      () => ({
        mount() {
          throw { code: 22, message: "disque" };
        },
      }),
      "Le module n'a pas pu être chargé (disque).",
    ],
    [
      "a mount that throws a text",
      () => ({
        mount() {
          throw "pas prêt";
        },
      }),
      "Le module n'a pas pu être chargé (pas prêt).",
    ],
  ])("%s shows the load-failure panel above the empty element", async (_, entry, hint) => {
    const a = moduleView("essai");
    serve(a, entry());
    showModules([a]);
    at("/m/essai");
    await screen.findByText(hint);
    expect(screen.getByText("Le module ne s'est pas chargé.")).toBeTruthy();
  });

  test("an import that fails names the failure", async () => {
    showModules([moduleView("essai")]);
    at("/m/essai");
    await screen.findByText(
      /^Le module n'a pas pu être chargé \(Failed to fetch dynamically imported module: .*essai\/ui\/index\.js\?v=1\.0\.0\)\.$/,
    );
  });

  test("an unknown id opens a page and a tab with the not-installed panel", async () => {
    showModules([]);
    at("/m/inconnu");
    await screen.findByText("Ce module n'est pas installé.");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Catalogue de modules");
    expect(screen.getByText("Installez-le depuis la page Modules pour l'ouvrir ici.")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Aller aux modules" }).getAttribute("href")).toBe("/modules");
    expect(tabs()).toEqual(["inconnu"]);
    expect(requested()).toEqual([]);
  });

  test("a planned module's page says when it is due, not how to install it", async () => {
    showModules([
      moduleView("bientot", {
        name: { fr: "Bientôt" },
        status: "planned",
        version: null,
        entry: null,
        plannedPhase: 3,
      }),
    ]);
    at("/m/bientot");
    await screen.findByText("Ce module n'est pas encore publié.");
    expect(
      screen.getByText(
        "Il est prévu en phase 3 de la feuille de route : il pourra être installé depuis la page Modules dès sa sortie.",
      ),
    ).toBeTruthy();
    expect(screen.queryByText(/^Installez-le/)).toBeNull();
  });

  test("nothing is drawn until the modules store has a view", async () => {
    at("/m/essai");
    await act(async () => undefined);
    expect(slot("essai")).toBeNull();
    const a = moduleView("essai");
    serve(a);
    showModules([a]);
    await screen.findByText("essai monté en 1.0.0");
  });

  test("a module installed while its page is open loads by itself", async () => {
    const planned = moduleView("essai", { status: "available", version: null, entry: null });
    showModules([planned]);
    at("/m/essai");
    await screen.findByText("Ce module n'est pas installé.");
    const installed = moduleView("essai");
    serve(installed);
    showModules([installed]);
    await screen.findByText("essai monté en 1.0.0");
    expect(screen.queryByText("Ce module n'est pas installé.")).toBeNull();
  });

  test("a throwing unmount and a mount answering something else are contained", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const a = moduleView("essai");
    const b = moduleView("autre");
    serve(a, {
      mount: (el: HTMLElement) => {
        el.textContent = "essai sans root";
        return () => {
          throw new Error("démontage raté");
        };
      },
    });
    serve(b, { mount: () => 42 });
    showModules([a, b]);
    const router = at("/m/essai");
    await screen.findByText("essai sans root");
    await act(() => router.navigate("/m/autre"));
    act(() => useUi.getState().closeModule("essai"));
    expect(slot("essai")).toBeNull();
    expect(screen.queryByText("Le module ne s'est pas chargé.")).toBeNull();
    expect(slot("autre")!.hidden).toBe(false);
  });
});

describe("life of an open page", () => {
  test("other pages and tabs only hide it; closing its tab unmounts it once", async () => {
    const a = moduleView("essai", { name: { fr: "Essai" } });
    const b = moduleView("autre", { name: { fr: "Autre" } });
    serve(a);
    serve(b);
    showModules([a, b]);
    const router = at("/m/essai");
    await screen.findByText("essai monté en 1.0.0");
    await act(() => router.navigate("/m/autre"));
    await screen.findByText("autre monté en 1.0.0");
    expect([slot("essai")!.hidden, slot("autre")!.hidden]).toEqual([true, false]);
    await act(() => router.navigate("/parametres"));
    expect([slot("essai")!.hidden, slot("autre")!.hidden]).toEqual([true, true]);
    await act(() => router.navigate("/m/essai"));
    expect(slot("essai")!.hidden).toBe(false);
    expect([recordOf("essai").mounts, recordOf("essai").unmounts]).toEqual([["1.0.0"], 0]);

    await userEvent.click(screen.getByRole("button", { name: "Fermer Essai" }));
    expect(slot("essai")).toBeNull();
    expect(recordOf("essai").unmounts).toBe(1);
    expect(tabs()).toEqual(["Autre"]);
    expect(recordOf("autre").unmounts).toBe(0);
  });

  test("an update unmounts, then loads the new address and mounts with a new SDK", async () => {
    const v1 = moduleView("essai");
    const v2 = moduleView("essai", { version: "1.1.0", previousVersion: "1.0.0" });
    serve(v1);
    serve(v2);
    showModules([v1]);
    at("/m/essai");
    await screen.findByText("essai monté en 1.0.0");
    showModules([v2]);
    await screen.findByText("essai monté en 1.1.0");
    expect(screen.queryByText("essai monté en 1.0.0")).toBeNull();
    expect(requested().map((u) => u.slice(u.indexOf("?")))).toEqual(["?v=1.0.0", "?v=1.1.0"]);
    const r = recordOf("essai");
    expect([r.mounts, r.unmounts]).toEqual([["1.0.0", "1.1.0"], 1]);
    expect(r.sdks[1]).not.toBe(r.sdks[0]);
  });

  test("an uninstall unmounts and shows the not-installed page in its tab", async () => {
    const a = moduleView("essai", { name: { fr: "Essai" } });
    serve(a);
    showModules([a]);
    at("/m/essai");
    await screen.findByText("essai monté en 1.0.0");
    showModules([moduleView("essai", { name: { fr: "Essai" }, status: "available", version: null, entry: null })]);
    await screen.findByText("Ce module n'est pas installé.");
    expect(screen.queryByText("essai monté en 1.0.0")).toBeNull();
    expect(recordOf("essai").unmounts).toBe(1);
    expect(tabs()).toEqual(["Essai"]);
  });

  test("an import that ends after its page closed never mounts", async () => {
    let finish!: (entry: unknown) => void;
    vi.mocked(importEntry).mockImplementation(() => new Promise((resolve) => (finish = resolve)));
    showModules([moduleView("essai")]);
    at("/m/essai");
    await act(async () => undefined);
    expect(requested()).toHaveLength(1);
    act(() => useUi.getState().closeModule("essai"));
    await act(async () => finish(drawing("essai")));
    expect(recordOf("essai").mounts).toEqual([]);
  });

  test("opening a fifth closes the least recently used, once", async () => {
    const ids = ["a", "b", "c", "d", "e"];
    const modules = ids.map((id) => moduleView(id, { name: { fr: id.toUpperCase() } }));
    modules.forEach((m) => serve(m));
    showModules(modules);
    const router = at("/m/a");
    await screen.findByText("a monté en 1.0.0");
    for (const id of ["b", "c", "d", "a", "e"]) await act(() => router.navigate(`/m/${id}`));
    await screen.findByText("e monté en 1.0.0");
    expect(tabs()).toEqual(["A", "C", "D", "E"]);
    expect(slot("b")).toBeNull();
    expect(ids.map((id) => recordOf(id).unmounts)).toEqual([0, 1, 0, 0, 0]);
  });
});

describe("what a module draws", () => {
  test("a tree that throws shows the crash panel; the rest of the application keeps working", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    function Broken(): never {
      throw new Error("rendu impossible");
    }
    const a = moduleView("essai", { name: { fr: "Essai" } });
    const b = moduleView("autre", { name: { fr: "Autre" } });
    serve(a, {
      mount(el: HTMLElement, sdk: ZorvaneSdk) {
        sdk.createRoot(el).render(<Broken />);
      },
    });
    serve(b);
    showModules([a, b]);
    const router = at("/m/autre");
    await screen.findByText("autre monté en 1.0.0");
    await act(() => router.navigate("/m/essai"));
    await screen.findByText(
      "Le module s'est arrêté sur une erreur (rendu impossible). Rouvrez la page ; si l'erreur revient, mettez le module à jour ou signalez-la.",
    );
    expect(within(slot("essai")!).getByText("Le module ne s'est pas chargé.")).toBeTruthy();
    await userEvent.click(
      within(screen.getByRole("toolbar", { name: "Modules ouverts" })).getByRole("link", { name: "Autre" }),
    );
    expect(slot("autre")!.hidden).toBe(false);
    expect(within(slot("autre")!).getByText("autre monté en 1.0.0")).toBeTruthy();
    expect(screen.getByRole("navigation", { name: "Navigation principale" })).toBeTruthy();
  });

  test("the crash notice stays through later renders until the module unmounts its root and draws anew", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    function Broken(): never {
      throw new Error("panne");
    }
    let root!: { render(n: React.ReactNode): void; unmount(): void };
    const a = moduleView("essai");
    serve(a, {
      mount(el: HTMLElement, sdk: ZorvaneSdk) {
        root = sdk.createRoot(el);
        root.render(<Broken />);
      },
    });
    showModules([a]);
    at("/m/essai");
    const notice = /^Le module s'est arrêté sur une erreur \(panne\)/;
    await screen.findByText(notice);
    act(() => root.render(<p>réparé</p>));
    expect(screen.queryByText("réparé")).toBeNull();
    expect(screen.getByText(notice)).toBeTruthy();
    act(() => root.unmount());
    act(() => root.render(<p>réparé</p>));
    expect(screen.getByText("réparé")).toBeTruthy();
    expect(screen.queryByText(notice)).toBeNull();
  });

  test("one portal per page: the last render wins, whichever root drew it; unmounting a root clears it", async () => {
    let sdk!: ZorvaneSdk;
    let el!: HTMLElement;
    const a = moduleView("essai");
    serve(a, {
      mount(element: HTMLElement, s: ZorvaneSdk) {
        sdk = s;
        el = element;
      },
    });
    showModules([a]);
    at("/m/essai");
    await vi.waitFor(() => expect(sdk).toBeDefined());
    const first = sdk.createRoot(el);
    const second = sdk.createRoot(el);
    act(() => first.render(<p>premier</p>));
    act(() => second.render(<p>second</p>));
    expect(screen.queryByText("premier")).toBeNull();
    expect(screen.getByText("second")).toBeTruthy();
    act(() => first.unmount());
    expect(screen.queryByText("second")).toBeNull();
  });

  test("the SDK's navigation opens the library drawer in place, other paths change page", () => {
    const navigate = vi.fn();
    appNavigate(navigate, "/bibliotheque");
    expect(useUi.getState().libraryOpen).toBe(true);
    expect(navigate).not.toHaveBeenCalled();
    appNavigate(navigate, "/parametres");
    expect(navigate).toHaveBeenCalledWith("/parametres");
  });
});
