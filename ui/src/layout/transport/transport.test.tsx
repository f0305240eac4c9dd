import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, test, vi } from "vitest";
import type { PlayerState } from "../../stores/player";
import type { Settings } from "../../stores/settings";
import { recordCanvases, recordingContext } from "../../test/canvas";
import { fresh, installShell, settle } from "../../test/fakeShell";
import { libraryFile, playerState, projectTrack, projectView, settingsRecord } from "../../test/records";
import { meterLevel } from "./LevelMeter";
import { barValues, drawWaveform } from "./waveform";

const COLOURS = { from: "#f80", to: "#fc0", unplayed: "#999", mark: "#fff", band: "#f80" };

/** The waveform element reports `width` × 44 px at the left edge of the window. */
function waveWidth(width: number) {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const w = this.classList.contains("wave-seek") ? width : 0;
    const h = this.classList.contains("wave-seek") ? 44 : 0;
    return { left: 0, top: 0, width: w, height: h, right: w, bottom: h, x: 0, y: 0, toJSON: () => ({}) };
  });
}

async function mount(initial: PlayerState, options: { volume?: number; width?: number } = {}) {
  waveWidth(options.width ?? 300);
  const canvas = recordCanvases();
  let saved = settingsRecord({ volume: options.volume ?? 80 });
  const shell = installShell({
    settings_get: () => saved,
    settings_update: (args) => {
      saved = args!.settings as Settings;
      return saved;
    },
    player_state: () => initial,
    library_list: () => [
      libraryFile(1, { title: "Été indien", artist: "Joe Dassin" }),
      libraryFile(2, { format: "FLAC" }),
    ],
    library_peaks: () => new Uint8Array(400).fill(128).buffer,
    player_volume: () => null,
    player_seek: () => null,
    player_play: () => null,
    player_pause: () => null,
    player_loop: () => null,
  });
  const stores = await fresh(async () => ({
    ...(await import("../../stores/player")),
    ...(await import("../../stores/library")),
    ...(await import("../../stores/settings")),
    ...(await import("./TransportBar")),
  }));
  await stores.useSettings.getState().load();
  await stores.useLibrary.getState().init();
  await stores.usePlayer.getState().init();
  await settle();
  await act(async () => {
    render(<stores.TransportBar />);
  });
  shell.calls.length = 0;
  const emit = (state: PlayerState) => act(() => shell.emit("player:state", state));
  return { shell, canvas, emit, ...stores };
}

const sent = (shell: { calls: { cmd: string; args?: Record<string, unknown> }[] }, cmd: string) =>
  shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

afterEach(() => vi.useRealTimers());

describe("waveform painting", () => {
  test("299 px give 100 bars at x = 3i; peaks shorter than the bars stretch over several", () => {
    const { context, painted } = recordingContext();
    const peaks = Uint8Array.from([255, 51]);
    drawWaveform(context, {
      width: 299,
      height: 44,
      duration: 10,
      head: 5,
      looped: null,
      pointA: null,
      values: barValues(peaks, 299, 10),
      colours: COLOURS,
    });
    const bars = painted.filter((p) => p.op === "rect");
    expect(bars.map((b) => b.args[0])).toEqual(Array.from({ length: 100 }, (_, i) => 3 * i));
    // The first half carries the loud byte (38 px high), the second the quiet one.
    expect(bars.slice(0, 50).every((b) => b.args[3] === 38)).toBe(true);
    expect(bars.slice(50).every((b) => Math.abs(b.args[3] - 0.2 * 38) < 1e-9)).toBe(true);
    // Bars left of the head are in the gradient; the rest in the unplayed colour at 0.55.
    expect(bars.filter((b) => typeof b.fillStyle === "object")).toHaveLength(50);
    expect(bars.filter((b) => b.fillStyle === "#999" && b.alpha === 0.55)).toHaveLength(50);
  });

  test("nothing loaded: a thin resting line and no play head", () => {
    const { context, painted } = recordingContext();
    drawWaveform(context, {
      width: 300,
      height: 44,
      duration: 0,
      head: 0,
      looped: null,
      pointA: null,
      values: barValues(null, 300, 0),
      colours: COLOURS,
    });
    expect(painted.filter((p) => p.op === "rect").every((b) => b.args[3] === 1.5)).toBe(true);
    expect(painted.filter((p) => p.op === "fillRect")).toEqual([]);
  });
});

describe("level meter", () => {
  test.each([
    [0, 0],
    [-1, 0],
    [0.001, 0],
    [0.5, 0.8746],
    [1, 1],
    [2, 1],
  ])("peak %f fills %f of the column", (peak, level) => {
    expect(meterLevel(peak)).toBeCloseTo(level, 4);
  });

  test("follows every state, in the danger colour from 0.999", async () => {
    const { emit } = await mount(playerState({ fileId: 1, duration: 180 }));
    emit(playerState({ fileId: 1, duration: 180, playing: true, peakLeft: 0.5, peakRight: 0.999 }));
    const [left, right] = screen
      .getByRole("group", { name: "Niveau de sortie" })
      .querySelectorAll<HTMLElement>(".level-meter__fill");
    expect(parseFloat(left.style.height)).toBeCloseTo(87.46, 1);
    expect(left.classList.contains("level-meter__fill--danger")).toBe(false);
    expect(right.classList.contains("level-meter__fill--danger")).toBe(true);
    emit(playerState({ fileId: 1, duration: 180, playing: true, peakLeft: 0.0001, peakRight: 0.1 }));
    expect(left.style.height).toBe("0%");
    expect(right.classList.contains("level-meter__fill--danger")).toBe(false);
  });
});

describe("transport bar", () => {
  test("nothing loaded: every button disabled, the idle texts, a waveform that cannot be focused", async () => {
    const { canvas } = await mount(playerState());
    for (const name of ["Stop", "Lecture", "Répéter le morceau", "Boucle A-B : poser le point A"]) {
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    expect(screen.getByText("Rien en lecture")).toBeTruthy();
    expect(screen.getByText("Choisissez un morceau").getAttribute("title")).toBe(
      "Importez un morceau dans la bibliothèque pour l'écouter ici.",
    );
    expect(screen.getByRole("button", { name: "Lecture" }).getAttribute("title")).toBe(
      "Importez un morceau dans la bibliothèque pour l'écouter ici.",
    );
    const slider = screen.getByRole("slider", { name: "Position de lecture" });
    expect(slider.getAttribute("aria-disabled")).toBe("true");
    expect(slider.hasAttribute("tabindex")).toBe(false);
    expect(canvas.draws()).toBeGreaterThan(0);
    expect(canvas.painted.filter((p) => p.op === "fillRect")).toEqual([]);
  });

  test("the engine holding the open project: its name and tracks, live buttons, its tracks' composite waveform", async () => {
    const view = projectView([projectTrack("a"), projectTrack("b", { mute: true })]);
    const { canvas, emit } = await mount(playerState());
    const { useProject } = await import("../../stores/project");
    // 100 bytes a second: the audible track is loud in its first half, the muted one loud throughout.
    const loudFirstHalf = new Uint8Array(1000);
    loudFirstHalf.fill(255, 0, 500);
    act(() =>
      useProject.setState({
        current: view,
        peaks: new Map([
          ["a:a", loudFirstHalf],
          ["b:b", new Uint8Array(1000).fill(255)],
        ]),
      }),
    );
    expect(screen.getByText("Rien en lecture")).toBeTruthy();
    canvas.painted.length = 0;
    emit(playerState({ project: view.path, duration: 10 }));
    expect(screen.getByText("Séance")).toBeTruthy();
    expect(screen.getByText("Projet, 2 pistes")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Lecture" }) as HTMLButtonElement).disabled).toBe(false);
    const bars = canvas.painted.filter((p) => p.op === "rect");
    const last = bars.slice(-100);
    expect(last.slice(0, 49).every((b) => b.args[3] === 38)).toBe(true);
    expect(last.slice(51).every((b) => b.args[3] === 1.5)).toBe(true);
  });

  test("a loaded file: its title and artist, the clocks and the slider's spoken value", async () => {
    await mount(playerState({ fileId: 1, duration: 180, position: 12.7 }));
    expect(screen.getByText("Été indien")).toBeTruthy();
    expect(screen.getByText("Joe Dassin")).toBeTruthy();
    expect(screen.getByText("0:12")).toBeTruthy();
    expect(screen.getByText("3:00")).toBeTruthy();
    const slider = screen.getByRole("slider", { name: "Position de lecture" });
    expect(slider.getAttribute("aria-valuetext")).toBe("0:13 sur 3:00");
    expect(slider.getAttribute("aria-valuemax")).toBe("180");
    expect(slider.getAttribute("tabindex")).toBe("0");
    expect(screen.getByRole("button", { name: "Lecture" }).getAttribute("title")).toBe("Lecture (Espace)");
  });

  test("dragging from 10 % to 90 % of a 200 s file sends one seek, to 180 s, at release; a cancelled drag none", async () => {
    const { shell } = await mount(playerState({ fileId: 2, duration: 200, playing: true, position: 50 }), {
      width: 200,
    });
    const slider = screen.getByRole("slider", { name: "Position de lecture" });
    fireEvent.pointerDown(slider, { button: 0, pointerId: 1, clientX: 20 });
    for (const x of [60, 120, 180]) fireEvent.pointerMove(slider, { pointerId: 1, clientX: x });
    expect(slider.getAttribute("aria-valuenow")).toBe("180");
    expect(sent(shell, "player_seek")).toEqual([]);
    fireEvent.pointerUp(slider, { pointerId: 1, clientX: 180 });
    expect(sent(shell, "player_seek")).toEqual([{ seconds: 180 }]);

    fireEvent.pointerDown(slider, { button: 0, pointerId: 2, clientX: 40 });
    fireEvent.pointerMove(slider, { pointerId: 2, clientX: 100 });
    fireEvent.pointerCancel(slider, { pointerId: 2 });
    fireEvent.pointerUp(slider, { pointerId: 2, clientX: 100 });
    // A press outside the primary button does not start one either.
    fireEvent.pointerDown(slider, { button: 2, pointerId: 3, clientX: 40 });
    fireEvent.pointerUp(slider, { pointerId: 3, clientX: 40 });
    expect(sent(shell, "player_seek")).toEqual([{ seconds: 180 }]);
  });

  test.each([
    ["Shift+Right", { key: "ArrowRight", shiftKey: true }, 12.4, 13.4],
    ["Left", { key: "ArrowLeft" }, 12.4, 7.4],
    ["Shift+Down", { key: "ArrowDown", shiftKey: true }, 12.4, 11.4],
    ["Up", { key: "ArrowUp" }, 12.4, 17.4],
    ["Page Down at the start", { key: "PageDown" }, 12.4, 0],
    ["Page Up near the end", { key: "PageUp" }, 170, 180],
    ["Home", { key: "Home" }, 90, 0],
    ["End", { key: "End" }, 90, 180],
  ])("%s seeks from the position now", async (_, key, position, target) => {
    const { shell } = await mount(playerState({ fileId: 1, duration: 180, position }));
    const slider = screen.getByRole("slider", { name: "Position de lecture" });
    const event = fireEvent.keyDown(slider, key);
    expect(event).toBe(false); // default prevented
    const seeks = sent(shell, "player_seek");
    expect(seeks).toHaveLength(1);
    expect(seeks[0]!.seconds as number).toBeCloseTo(target, 9);
  });

  test("other keys are left alone", async () => {
    const { shell } = await mount(playerState({ fileId: 1, duration: 180, position: 4 }));
    expect(fireEvent.keyDown(screen.getByRole("slider", { name: "Position de lecture" }), { key: "a" })).toBe(true);
    expect(shell.calls).toEqual([]);
  });

  test("a 3-minute song at 300 px repaints about twice a second while playing", async () => {
    const { canvas, emit } = await mount(playerState({ fileId: 1, duration: 180 }));
    vi.useFakeTimers();
    emit(playerState({ fileId: 1, duration: 180, playing: true, position: 30 }));
    const before = canvas.draws();
    for (let i = 0; i < 100; i++) act(() => vi.advanceTimersByTime(100));
    // 300 px over 180 s is 1.67 px a second: about 17 new pixels in 10 s, for some 600 frames.
    const draws = canvas.draws() - before;
    expect(draws).toBeGreaterThanOrEqual(15);
    expect(draws).toBeLessThanOrEqual(19);
  });

  test("A-B: the first press waits for B with a marker, the second sets the loop, a third clears it", async () => {
    const { shell, canvas, emit } = await mount(playerState({ fileId: 1, duration: 180, position: 60 }));
    await userEvent.click(screen.getByRole("button", { name: "Boucle A-B : poser le point A" }));
    const ab = screen.getByRole("button", { name: "Boucle A-B : poser le point B" });
    expect(ab.textContent).toBe("A–…");
    expect(ab.getAttribute("aria-pressed")).toBe("true");
    const last = () => canvas.painted.slice(canvas.painted.map((p) => p.op).lastIndexOf("clear"));
    // The pending A point at 60 s of 180 is a 1 px marker at x = 100, before the head.
    expect(
      last()
        .filter((p) => p.op === "fillRect")
        .map((p) => p.args),
    ).toEqual([
      [99.5, 0, 1, 44],
      [100, 0, 2, 44],
    ]);
    emit(playerState({ fileId: 1, duration: 180, position: 90 }));
    await userEvent.click(ab);
    expect(sent(shell, "player_loop")).toEqual([{ looped: [60, 90] }]);
    emit(playerState({ fileId: 1, duration: 180, position: 60, looped: [60, 90] }));
    const clear = screen.getByRole("button", { name: "Retirer la boucle A-B" });
    expect(clear.textContent).toBe("A–B");
    expect(clear.getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Répéter le morceau" }).getAttribute("aria-pressed")).toBe("false");
    // The band from 100 to 150 px at 0.16, then both markers.
    const band = last().find((p) => p.op === "fillRect")!;
    expect(band).toMatchObject({ args: [100, 0, 50, 44], alpha: 0.16 });
    expect(
      last()
        .filter((p) => p.op === "fillRect" && p.args[2] === 1)
        .map((p) => p.args[0]),
    ).toEqual([99.5, 149.5]);
    await userEvent.click(clear);
    expect(sent(shell, "player_loop")).toEqual([{ looped: [60, 90] }, { looped: null }]);
  });

  test("the repeat button is pressed for the whole-file loop only, and switches a section loop to it", async () => {
    const { shell, emit } = await mount(playerState({ fileId: 1, duration: 180, looped: [30, 45] }));
    const repeat = screen.getByRole("button", { name: "Répéter le morceau" });
    expect(repeat.getAttribute("aria-pressed")).toBe("false");
    await userEvent.click(repeat);
    expect(sent(shell, "player_loop")).toEqual([{ looped: [0, 180] }]);
    emit(playerState({ fileId: 1, duration: 180, looped: [0, 180] }));
    expect(repeat.getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Boucle A-B : poser le point A" }).getAttribute("aria-pressed")).toBe(
      "false",
    );
  });

  test("colours come from the theme and are read again when it changes", async () => {
    const root = document.documentElement;
    root.style.setProperty("--ink-faint", "#9298a4");
    const { canvas } = await mount(playerState({ fileId: 1, duration: 180, position: 0 }));
    const unplayed = () =>
      new Set(canvas.painted.filter((p) => p.op === "rect" && p.alpha === 0.55).map((p) => p.fillStyle));
    expect(unplayed()).toEqual(new Set(["#9298a4"]));
    canvas.painted.length = 0;
    root.style.setProperty("--ink-faint", "#5a6170");
    await act(async () => {
      root.setAttribute("data-theme", "light");
      await settle();
    });
    expect(unplayed()).toEqual(new Set(["#5a6170"]));
    root.style.removeProperty("--ink-faint");
  });

  test("play and pause follow the state and say their key", async () => {
    const { shell, emit } = await mount(playerState({ fileId: 1, duration: 180 }));
    await userEvent.click(screen.getByRole("button", { name: "Lecture" }));
    emit(playerState({ fileId: 1, duration: 180, playing: true }));
    const pause = screen.getByRole("button", { name: "Pause" });
    expect(pause.getAttribute("title")).toBe("Pause (Espace)");
    await userEvent.click(pause);
    expect(shell.calls.map((c) => c.cmd)).toEqual(["player_play", "player_pause"]);
  });

  test("a player error shows above the bar until closed", async () => {
    const { emit } = await mount(playerState());
    emit(playerState({ error: { code: "audio.deviceLost", params: {} } }));
    expect(screen.getByRole("alert").textContent).toContain(
      "La sortie audio a été débranchée. La lecture est en pause.",
    );
    await userEvent.click(screen.getByRole("button", { name: "Fermer" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("volume", () => {
  test("muting at 35 and unmuting restores 35; each press sends and saves", async () => {
    const { shell } = await mount(playerState(), { volume: 35 });
    await userEvent.click(screen.getByRole("button", { name: "Couper le son" }));
    await settle();
    expect((screen.getByRole("slider", { name: "Volume" }) as HTMLInputElement).value).toBe("0");
    await userEvent.click(screen.getByRole("button", { name: "Rétablir le son" }));
    await settle();
    expect(sent(shell, "player_volume")).toEqual([{ percent: 0 }, { percent: 35 }]);
    expect(sent(shell, "settings_update").map((a) => (a!.settings as Settings).volume)).toEqual([0, 35]);
    expect(screen.getByRole("slider", { name: "Volume" }).getAttribute("aria-valuetext")).toBe("35 %");
  });

  test("starting at a saved volume of 0, unmute sets 80", async () => {
    const { shell } = await mount(playerState(), { volume: 0 });
    await userEvent.click(screen.getByRole("button", { name: "Rétablir le son" }));
    await settle();
    expect(sent(shell, "player_volume")).toEqual([{ percent: 80 }]);
    expect(screen.getByRole("button", { name: "Couper le son" })).toBeTruthy();
  });

  test("a drag sends every value to the engine and saves once, at release", async () => {
    const { shell } = await mount(playerState(), { volume: 50 });
    const slider = screen.getByRole("slider", { name: "Volume" });
    for (const v of [48, 45, 41]) fireEvent.input(slider, { target: { value: String(v) } });
    expect(sent(shell, "player_volume")).toEqual([{ percent: 48 }, { percent: 45 }, { percent: 41 }]);
    expect(sent(shell, "settings_update")).toEqual([]);
    fireEvent.change(slider, { target: { value: "41" } });
    await settle();
    expect(sent(shell, "player_volume")).toHaveLength(3);
    expect(sent(shell, "settings_update").map((a) => (a!.settings as Settings).volume)).toEqual([41]);
  });
});
