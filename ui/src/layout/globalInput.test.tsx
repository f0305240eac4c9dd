import { describe, expect, test } from "vitest";
import { fresh, installShell, settle } from "../test/fakeShell";
import { playerState } from "../test/records";

const VIEW = {
  path: "/p/A",
  document: { name: "A", tracks: [], masterDb: 0, speed: 1, semitones: 0, playhead: 0, looped: null },
  dirty: true,
  canUndo: true,
  canRedo: true,
  savedAt: null,
  autosavedAt: null,
  autosaveError: null,
  recoverable: null,
  missing: [],
  unlistedTakes: [],
};

async function setup(view: unknown = VIEW, handlers: Record<string, (a?: Record<string, unknown>) => unknown> = {}) {
  const shell = installShell({
    project_current: () => view,
    projects_list: () => [],
    player_state: () => playerState({ fileId: 1, duration: 60 }),
    library_peaks: () => new ArrayBuffer(0),
    library_list: () => [],
    project_undo: () => view,
    project_redo: () => view,
    project_save: () => view,
    project_close: () => null,
    player_play: () => null,
    ...handlers,
  });
  const mods = await fresh(async () => ({
    ...(await import("./GlobalInput")),
    ...(await import("../stores/window")),
    ...(await import("../stores/project")),
    ...(await import("../stores/player")),
    ...(await import("../stores/ui")),
  }));
  await mods.useProject.getState().init();
  await mods.usePlayer.getState().init();
  await settle();
  shell.calls.length = 0;
  return { shell, ...mods };
}

function press(target: Element, init: KeyboardEventInit) {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
}

describe("global shortcuts", () => {
  test.each([
    // [case, element focused, key, studio, expected command or drawer, handled]
    ["Ctrl+L in a text field toggles the drawer", "input", { key: "l", ctrlKey: true }, false, "drawer", true],
    ["Ctrl+Shift+L is not the drawer", "div", { key: "L", ctrlKey: true, shiftKey: true }, false, null, false],
    ["Ctrl+Z in the studio undoes", "div", { key: "z", ctrlKey: true }, true, "project_undo", true],
    ["Ctrl+Z in a text field is left to it", "input", { key: "z", ctrlKey: true }, true, null, false],
    ["Ctrl+Z outside the studio is left to the page", "div", { key: "z", ctrlKey: true }, false, null, false],
    ["Ctrl+Shift+Z redoes", "div", { key: "Z", ctrlKey: true, shiftKey: true }, true, "project_redo", true],
    ["Ctrl+Y redoes", "div", { key: "y", ctrlKey: true }, true, "project_redo", true],
    ["Ctrl+Alt+Z does nothing", "div", { key: "z", ctrlKey: true, altKey: true }, true, null, false],
    ["Ctrl+S saves a dirty project", "input", { key: "s", ctrlKey: true }, false, "project_save", true],
    ["Space outside the studio toggles the player", "div", { key: " ", code: "Space" }, false, "player_play", true],
    ["Space on a button presses only the button", "button", { key: " ", code: "Space" }, false, null, false],
    ["Space held down toggles once", "div", { key: " ", code: "Space", repeat: true }, false, null, false],
    [
      "Space by its physical key, whatever the character",
      "div",
      { key: "x", code: "Space" },
      false,
      "player_play",
      true,
    ],
  ] as const)("%s", async (_, tag, init, studio, expected, handled) => {
    const { shell, handleShortcut, useUi } = await setup();
    const el = document.createElement(tag);
    document.body.append(el);
    const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    Object.defineProperty(e, "target", { value: el });
    expect(handleShortcut(e, studio)).toBe(handled);
    expect(e.defaultPrevented).toBe(handled);
    await settle();
    const sent = shell.calls.map((c) => c.cmd);
    if (expected === "drawer") expect(useUi.getState().libraryOpen).toBe(true);
    else expect(sent).toEqual(expected === null ? [] : [expected]);
    el.remove();
  });

  test.each([
    // [case, the focused element, key, expected command, handled]
    ["Ctrl+Z on a fader undoes", '<input type="range">', { key: "z", ctrlKey: true }, "project_undo", true],
    [
      "Ctrl+Shift+Z on a fader redoes",
      '<input type="range">',
      { key: "Z", ctrlKey: true, shiftKey: true },
      "project_redo",
      true,
    ],
    ["Ctrl+Z in a search field is left to it", '<input type="search">', { key: "z", ctrlKey: true }, null, false],
    ["Space on a fader is left to it", '<input type="range">', { key: " ", code: "Space" }, null, false],
    [
      "Space on a slider is left to it",
      '<div role="slider" tabindex="0"></div>',
      { key: " ", code: "Space" },
      null,
      false,
    ],
    [
      "Space on the timeline plays the project",
      '<div role="slider" tabindex="0" data-passes-space=""></div>',
      { key: " ", code: "Space" },
      "studio_load",
      true,
    ],
  ] as const)("in the studio, %s", async (_, html, init, expected, handled) => {
    const { shell, handleShortcut } = await setup(VIEW, { studio_load: () => null });
    const holder = document.body.appendChild(document.createElement("div"));
    holder.innerHTML = html;
    const e = press(holder.firstElementChild!, init);
    expect(handleShortcut(e, true)).toBe(handled);
    await settle();
    expect(shell.calls.map((c) => c.cmd)).toEqual(expected === null ? [] : [expected]);
    holder.remove();
  });

  test("Space already handled by something else, or Ctrl+S without a project, is left alone", async () => {
    const { shell, handleShortcut } = await setup(null);
    const div = document.body.appendChild(document.createElement("div"));
    div.addEventListener("keydown", (e) => e.preventDefault());
    const space = press(div, { key: " ", code: "Space" });
    expect(handleShortcut(space, false)).toBe(false);
    const save = new KeyboardEvent("keydown", { key: "s", ctrlKey: true, cancelable: true });
    expect(handleShortcut(save, false)).toBe(false);
    expect(save.defaultPrevented).toBe(false);
    await settle();
    expect(shell.calls).toEqual([]);
  });
});

describe("window close guard", () => {
  test.each([
    [
      "don't save discards and closes",
      "Ne pas enregistrer",
      ["plugin:dialog|message", ["project_close", { discard: true }], "plugin:window|destroy"],
    ],
    [
      "save keeps nothing to discard",
      "Enregistrer",
      ["plugin:dialog|message", "project_save", ["project_close", { discard: false }], "plugin:window|destroy"],
    ],
    ["cancel keeps the window", "Annuler", ["plugin:dialog|message"]],
  ])("%s", async (_, answer, expected) => {
    const saved = { ...VIEW, dirty: false };
    const { shell, guardClose } = await setup(VIEW, {
      "plugin:dialog|message": () => answer,
      project_save: () => saved,
    });
    await guardClose();
    expect(shell.calls.map((c) => (c.cmd === "project_close" ? [c.cmd, c.args] : c.cmd))).toEqual(expected);
  });
});
