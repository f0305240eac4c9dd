import { describe, expect, test } from "vitest";
import { fresh, installShell, settle } from "../test/fakeShell";
import type { Settings } from "./settings";

const saved: Settings = {
  theme: "dark",
  uiScale: 100,
  language: "fr",
  projectsDir: "/home/u/Documents/ZORVANE/Projets",
  exportsDir: "/home/u/Documents/ZORVANE/Exports",
  cacheMaxMb: 5120,
  volume: 80,
  outputDevice: null,
  inputDevice: null,
  sampleRate: null,
  bufferFrames: null,
  checkUpdates: true,
};

const theme = () => document.documentElement.getAttribute("data-theme");
const load = () => fresh(() => import("./settings"));
const refuse =
  (code: string, params: Record<string, string> = {}) =>
  () => {
    throw { code, params };
  };

describe("settings store", () => {
  test("load applies theme and zoom from the back end", async () => {
    const shell = installShell({ settings_get: () => ({ ...saved, theme: "light", uiScale: 110 }) });
    const { useSettings } = await load();
    await useSettings.getState().load();
    expect(theme()).toBe("light");
    expect(shell.calls).toEqual([
      { cmd: "settings_get" },
      { cmd: "plugin:webview|set_webview_zoom", args: { value: 1.1 } },
    ]);
    expect(useSettings.getState().settings.uiScale).toBe(110);
  });

  test("an unreadable record keeps the defaults unapplied and records the error", async () => {
    const shell = installShell({ settings_get: refuse("store.error", { detail: "verrou" }) });
    const { useSettings, BROWSER_DEFAULTS } = await load();
    document.documentElement.setAttribute("data-theme", "dark");
    await useSettings.getState().load();
    expect(useSettings.getState().settings).toEqual(BROWSER_DEFAULTS);
    expect(useSettings.getState().error?.code).toBe("store.error");
    expect(shell.calls.map((c) => c.cmd)).toEqual(["settings_get"]);
  });

  test("a change shows at once; a refusal puts the previous record back and keeps the error", async () => {
    const shell = installShell({ settings_get: () => saved });
    const answers = shell.hold("settings_update");
    const { useSettings } = await load();
    await useSettings.getState().load();
    const done = useSettings.getState().update({ theme: "light" });
    await settle();
    expect(theme()).toBe("light");
    expect(shell.calls.at(-1)).toEqual({ cmd: "settings_update", args: { settings: { ...saved, theme: "light" } } });
    answers[0].reject({ code: "settings.invalidDir", params: { path: "Projets" } });
    await done;
    expect(theme()).toBe("dark");
    expect(useSettings.getState().settings).toEqual(saved);
    expect(useSettings.getState().error).toEqual({ code: "settings.invalidDir", params: { path: "Projets" } });
  });

  test("a success stores the back end's record without applying it again", async () => {
    const shell = installShell({ settings_get: () => saved, settings_update: () => ({ ...saved, volume: 55 }) });
    const { useSettings } = await load();
    await useSettings.getState().load();
    await useSettings.getState().update({ volume: 55 });
    expect(useSettings.getState().settings.volume).toBe(55);
    const zooms = shell.calls.filter((c) => c.cmd === "plugin:webview|set_webview_zoom");
    expect(zooms).toHaveLength(2);
  });

  test("overlapping updates: a refusal rolls back only its own fields that no later update changed", async () => {
    const shell = installShell({ settings_get: () => saved });
    const answers = shell.hold("settings_update");
    const { useSettings } = await load();
    await useSettings.getState().load();
    const first = useSettings.getState().update({ theme: "light", volume: 50 });
    await settle();
    const second = useSettings.getState().update({ volume: 60 });
    await settle();
    answers[0].reject({ code: "store.error", params: { detail: "x" } });
    await first;
    // The theme goes back; the volume stays with the later update.
    expect(useSettings.getState().settings).toMatchObject({ theme: "dark", volume: 60 });
    expect(theme()).toBe("dark");
    answers[1].resolve({ ...saved, volume: 60 });
    await second;
    expect(useSettings.getState().settings).toEqual({ ...saved, volume: 60 });
  });

  test("an earlier success does not undo a later update still in flight", async () => {
    const shell = installShell({ settings_get: () => saved });
    const answers = shell.hold("settings_update");
    const { useSettings } = await load();
    await useSettings.getState().load();
    const first = useSettings.getState().update({ volume: 50 });
    await settle();
    const second = useSettings.getState().update({ volume: 60 });
    await settle();
    answers[0].resolve({ ...saved, volume: 50 });
    await first;
    expect(useSettings.getState().settings.volume).toBe(60);
    answers[1].resolve({ ...saved, volume: 60 });
    await second;
  });

  test("before any record came from the back end, an update reads it first and sends nothing when that fails", async () => {
    let reads = 0;
    const shell = installShell({
      settings_get: () => {
        reads += 1;
        if (reads <= 2) throw { code: "store.error", params: { detail: "verrou" } };
        return saved;
      },
      settings_update: (args) => (args as { settings: Settings }).settings,
    });
    const { useSettings, BROWSER_DEFAULTS } = await load();
    await useSettings.getState().load();
    await useSettings.getState().update({ theme: "light" });
    expect(shell.calls.map((c) => c.cmd)).toEqual(["settings_get", "settings_get"]);
    expect(useSettings.getState().settings).toEqual(BROWSER_DEFAULTS);
    expect(useSettings.getState().error?.code).toBe("store.error");
    // Once the record can be read, the update goes out over it, never over the browser defaults.
    await useSettings.getState().update({ theme: "light" });
    expect(shell.calls.find((c) => c.cmd === "settings_update")).toEqual({
      cmd: "settings_update",
      args: { settings: { ...saved, theme: "light" } },
    });
    expect(useSettings.getState().error).toBeNull();
  });

  test("resetDirs stores the answer and clears the error; its failure changes nothing but the error", async () => {
    let fail = false;
    installShell({
      settings_get: () => saved,
      settings_reset_dirs: () => {
        if (fail) throw { code: "io.error", params: { detail: "lecture seule" } };
        return { ...saved, projectsDir: "/d/P" };
      },
      settings_update: refuse("settings.invalidVolume", { value: "300" }),
    });
    const { useSettings } = await load();
    await useSettings.getState().load();
    await useSettings.getState().update({ volume: 300 });
    expect(useSettings.getState().error?.code).toBe("settings.invalidVolume");
    await useSettings.getState().resetDirs();
    expect(useSettings.getState().settings.projectsDir).toBe("/d/P");
    expect(useSettings.getState().error).toBeNull();
    fail = true;
    await useSettings.getState().resetDirs();
    expect(useSettings.getState().settings.projectsDir).toBe("/d/P");
    expect(useSettings.getState().error?.code).toBe("io.error");
  });

  test("a language without a bundle is kept but the interface stays French", async () => {
    installShell({ settings_get: () => ({ ...saved, language: "en" }) });
    const { useSettings } = await load();
    await useSettings.getState().load();
    const { i18n } = await import("../i18n");
    expect(useSettings.getState().settings.language).toBe("en");
    expect(i18n.language).toBe("fr");
  });

  test("in a plain browser the defaults apply, changes show and nothing is saved", async () => {
    const { useSettings, BROWSER_DEFAULTS } = await load();
    await useSettings.getState().load();
    expect(theme()).toBe("dark");
    await useSettings.getState().update({ theme: "light" });
    expect(theme()).toBe("light");
    expect(useSettings.getState().settings).toEqual({ ...BROWSER_DEFAULTS, theme: "light" });
    expect(useSettings.getState().error).toBeNull();
  });
});
