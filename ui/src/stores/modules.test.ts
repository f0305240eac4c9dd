import { describe, expect, test } from "vitest";
import { fresh, installShell, settle } from "../test/fakeShell";
import { moduleView } from "../test/modules";
import { canOpen, familyOf, moduleColor, type ModulesView, type ModuleView, text } from "../core/catalog";

const catalog = (modules: ModuleView[]): ModulesView => ({
  coreVersion: "1.0.0",
  catalogGeneratedAt: 1796342400000,
  canRefresh: true,
  modules,
});

describe("catalogue helpers", () => {
  test.each([
    ["parvo-take", ["production", "musiciens", "chanteurs"], "music", "var(--m-parvo-take)"],
    ["brindle-deck", ["analyse"], "voice", "var(--m-brindle-deck)"],
    ["quorra-shift", ["audio", "musiciens"], "music", "var(--c-lilac)"],
    ["x-one", ["musiciens", "chanteurs"], "voice", "var(--c-rose)"],
    ["x-two", ["karaoke"], "voice", "var(--c-rose)"],
    ["x-three", ["composition", "analyse"], "music", "var(--c-lilac)"],
    ["x-four", ["analyse", "restauration"], "analysis", "var(--c-sun)"],
    ["talvex-press", ["audio"], "audio", "var(--c-sky)"],
    ["x-five", [], "audio", "var(--c-sky)"],
    // An id that only looks like a table key inherited from Object is not in the table.
    ["constructor", [], "audio", "var(--c-sky)"],
  ])("%s %j → %s, %s", (id, categories, family, colour) => {
    expect(familyOf({ id, categories })).toBe(family);
    expect(moduleColor({ id, categories })).toBe(colour);
  });

  test.each([
    [{ fr: "Bonjour", en: "Hello" }, "en", "Hello"],
    [{ fr: "Bonjour" }, "en", "Bonjour"],
    [{}, "en", ""],
    [{ en: "Hello" }, "de", ""],
  ])("text(%j, %s) = %s", (map, lng, expected) => expect(text(map, lng)).toBe(expected));

  test("text follows the interface language by default", () =>
    expect(text({ fr: "Bonjour", en: "Hi" })).toBe("Bonjour"));

  test.each([
    [{ version: "1.0.0", entry: "ui/index.js", status: "installed" }, true],
    [{ version: "1.0.0", entry: "ui/index.js", status: "updateAvailable" }, true],
    [{ version: "1.0.0", entry: "ui/index.js", status: "broken" }, false],
    [{ version: "1.0.0", entry: null, status: "installed" }, false],
    [{ version: null, entry: null, status: "available" }, false],
  ] as const)("canOpen(%j) = %s", (m, expected) => expect(canOpen(m)).toBe(expected));
});

describe("modules store", () => {
  const load = () => fresh(() => import("./modules"));

  test("selectModules: one shared empty list before the first view, then the view's own list", async () => {
    const { selectModules } = await load();
    expect(selectModules({ view: null })).toBe(selectModules({ view: null }));
    const view = catalog([moduleView("a")]);
    expect(selectModules({ view })).toBe(view.modules);
  });

  test("init subscribes before the first list; every event reloads and clears a stale error", async () => {
    let fail = false;
    const shell = installShell({
      modules_list: () => {
        if (fail) throw { code: "store.error", params: { detail: "x" } };
        return catalog([moduleView("a")]);
      },
      module_rollback: () => {
        throw { code: "modules.noPrevious", params: {} };
      },
    });
    const { useModules } = await load();
    await useModules.getState().init();
    expect(shell.listeners("modules:changed")).toBe(1);
    expect(useModules.getState().view?.modules.map((m) => m.id)).toEqual(["a"]);
    await useModules.getState().rollback(moduleView("a"));
    expect(useModules.getState().error?.code).toBe("modules.noPrevious");
    shell.emit("modules:changed");
    await settle();
    expect(useModules.getState().error).toBeNull();
    fail = true;
    shell.emit("modules:changed");
    await settle();
    expect(useModules.getState().error?.code).toBe("store.error");
    expect(useModules.getState().view?.modules).toHaveLength(1);
  });

  test("a refresh that fails keeps the previous view and ends with refreshing false", async () => {
    const shell = installShell({ modules_list: () => catalog([moduleView("a")]) });
    const refreshes = shell.hold("modules_refresh");
    const { useModules } = await load();
    await useModules.getState().init();
    const before = useModules.getState().view;
    const running = useModules.getState().refresh();
    await settle();
    expect(useModules.getState().refreshing).toBe(true);
    refreshes[0].reject({ code: "modules.noCatalogUrl", params: {} });
    await running;
    expect(useModules.getState()).toMatchObject({
      refreshing: false,
      view: before,
      error: { code: "modules.noCatalogUrl" },
    });
  });

  test("install only queues the job; the view changes through the event", async () => {
    const shell = installShell({
      modules_list: () => catalog([moduleView("a", { status: "available", version: null })]),
      module_install: () => 12,
    });
    const { useModules } = await load();
    await useModules.getState().init();
    const before = useModules.getState().view;
    await useModules.getState().install("a");
    expect(shell.calls.at(-1)).toEqual({ cmd: "module_install", args: { id: "a" } });
    expect(useModules.getState().view).toBe(before);
  });

  test.each([
    ["confirmed", "Désinstaller", ["plugin:dialog|message", "module_uninstall"], []],
    ["cancelled", "Annuler", ["plugin:dialog|message"], ["a"]],
    ["closed", null, ["plugin:dialog|message"], ["a"]],
  ])("uninstall %s", async (_, pressed, calls, left) => {
    const shell = installShell({
      modules_list: () => catalog([moduleView("a", { name: { fr: "Brindle Deck" } })]),
      "plugin:dialog|message": () => pressed,
      module_uninstall: () => catalog([]),
    });
    const { useModules } = await load();
    await useModules.getState().init();
    await useModules.getState().uninstall(useModules.getState().view!.modules[0]);
    expect(shell.calls.slice(1).map((c) => c.cmd)).toEqual(calls);
    expect(shell.calls[1].args).toEqual({
      title: "Désinstaller",
      message:
        "Désinstaller Brindle Deck ? Ses fichiers sont supprimés. Vos projets et votre bibliothèque ne sont pas touchés, et vous pourrez le réinstaller.",
      kind: "warning",
      buttons: ["Désinstaller", "Annuler"],
    });
    expect(useModules.getState().view?.modules.map((m) => m.id)).toEqual(left);
    expect(useModules.getState().error).toBeNull();
  });

  test("until the module system exists its refusal is kept as the store's error", async () => {
    installShell({
      modules_list: () => {
        throw { code: "app.notBuilt", params: {} };
      },
    });
    const { useModules } = await load();
    await useModules.getState().init();
    expect(useModules.getState()).toMatchObject({ view: null, error: { code: "app.notBuilt" } });
  });
});
