import { act, screen, waitFor } from "@testing-library/react";
import type { Root } from "react-dom/client";
import { afterEach, describe, expect, test, vi } from "vitest";
import { fresh, installShell } from "./test/fakeShell";

// The page's roots, so that each test unmounts its own before the next (or the end of the file): a root
// left mounted keeps rendering after the document is gone.
const roots = vi.hoisted((): Root[] => []);
vi.mock("react-dom/client", async (load) => {
  const real = await load<typeof import("react-dom/client")>();
  return {
    ...real,
    createRoot: (...args: Parameters<typeof real.createRoot>) => {
      const root = real.createRoot(...args);
      roots.push(root);
      return root;
    },
  };
});

const saved = {
  theme: "light",
  uiScale: 110,
  language: "fr",
  projectsDir: "/p",
  exportsDir: "/e",
  cacheMaxMb: 5120,
  volume: 80,
  outputDevice: null,
  inputDevice: null,
  sampleRate: null,
  bufferFrames: null,
  checkUpdates: false,
};

async function boot(hash = "#/") {
  window.history.replaceState(null, "", `/${hash}`);
  document.body.innerHTML = '<div id="root"></div>';
  await act(async () => {
    await fresh(() => import("./main"));
  });
  await screen.findByRole("navigation", { name: "Navigation principale" });
}

afterEach(() => {
  act(() => {
    for (const root of roots.splice(0)) root.unmount();
  });
  document.body.innerHTML = "";
});

describe("boot", () => {
  test("settings are applied before the stores start and before anything is painted", async () => {
    let paintedTheme: string | null = "unset";
    const shell = installShell({
      settings_get: () => saved,
      jobs_list: () => {
        paintedTheme =
          document.getElementById("root")!.childElementCount === 0
            ? document.documentElement.getAttribute("data-theme")
            : "painted";
        return [];
      },
      modules_list: () => {
        throw { code: "app.notBuilt", params: {} };
      },
    });
    await boot();
    expect(shell.calls.map((c) => c.cmd)).toEqual([
      "settings_get",
      "plugin:webview|set_webview_zoom",
      "jobs_list",
      "library_list",
      "modules_list",
      "player_state",
      "project_current",
      "projects_list",
    ]);
    expect(shell.calls[1].args).toEqual({ value: 1.1 });
    // The stores started before the first render, the theme already in force.
    expect(paintedTheme).toBe("light");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    // Until the module system exists the sidebar says there are no tools.
    expect(screen.getByText("Aucun module installé")).toBeTruthy();
  });

  test("unreadable settings: the page still starts, dark and French", async () => {
    installShell({
      settings_get: () => {
        throw { code: "store.error", params: { detail: "x" } };
      },
      jobs_list: () => [],
      modules_list: () => null,
    });
    await boot();
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(screen.getByRole("link", { name: "Accueil" })).toBeTruthy();
  });

  test("starting on the library address opens the drawer and replaces the entry with the home page", async () => {
    installShell({ settings_get: () => saved, jobs_list: () => [], modules_list: () => null });
    const length = window.history.length;
    await boot("#/bibliotheque");
    await waitFor(() => expect(window.location.hash).toBe("#/"));
    expect(window.history.length).toBe(length);
    const { useUi } = await import("./stores/ui");
    expect(useUi.getState().libraryOpen).toBe(true);
    expect(screen.getByRole("button", { name: "Bibliothèque" }).getAttribute("aria-pressed")).toBe("true");
  });

  test.each([
    ["on: one quiet check after the settings are read", true, ["update_check"]],
    ["off: no check", false, []],
  ])("checking for updates at start-up %s", async (_, checkUpdates, expected) => {
    const shell = installShell({
      settings_get: () => ({ ...saved, checkUpdates }),
      jobs_list: () => [],
      modules_list: () => null,
      update_check: () => {
        throw { code: "update.failed", params: { detail: "réseau injoignable" } };
      },
    });
    await boot();
    const cmds = shell.calls.map((c) => c.cmd);
    expect(cmds.filter((c) => c.startsWith("update_"))).toEqual(expected);
    if (checkUpdates) expect(cmds.indexOf("update_check")).toBeGreaterThan(cmds.indexOf("settings_get"));
    // A failed quiet check shows nothing anywhere.
    expect(screen.queryByText(/La mise à jour a échoué/)).toBeNull();
    const { useUpdate } = await import("./stores/update");
    expect(useUpdate.getState()).toMatchObject({ view: null, error: null, checking: false });
  });

  test("in a plain browser nothing is called and the page renders", async () => {
    await boot();
    expect(screen.getByText("Aucun module installé")).toBeTruthy();
  });
});
