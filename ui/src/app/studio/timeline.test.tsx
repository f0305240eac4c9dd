import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import type { PlayerState } from "../../core/player";
import type { ProjectView, Track } from "../../core/project";
import { fresh, installShell, settle } from "../../test/fakeShell";
import { playerState } from "../../test/records";

function track(id: string): Track {
  return {
    id,
    name: id,
    source: { path: `/m/${id}.wav`, sha256: id, durationMs: 10_000, sampleRate: 51_200, channels: 2 },
    gainDb: 0,
    pan: 0,
    mute: false,
    solo: false,
  };
}

const view: ProjectView = {
  path: "/p/Séance.zorvane",
  document: {
    schemaVersion: 1, id: "p", name: "Séance", createdAt: 0, modifiedAt: 0, masterDb: 0, playhead: 0, looped: null,
    tracks: [track("voix"), track("basse")], speed: 1, semitones: 0, origin: null, mastering: null,
  },
  dirty: false, canUndo: false, canRedo: false, savedAt: null, autosavedAt: null, autosaveError: null,
  recoverable: null, missing: [],
};

/** Whole paintings of each canvas, by its class; every painting starts by clearing. */
function countPaintings(): Map<string, number> {
  const counts = new Map<string, number>();
  const contexts = new WeakMap<HTMLCanvasElement, CanvasRenderingContext2D>();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    let ctx = contexts.get(this);
    if (!ctx) {
      const canvas = this;
      const name = () => (canvas === document.querySelectorAll(".timeline__canvas")[0] ? "lanes" : canvas.className);
      const noop = () => undefined;
      ctx = new Proxy({} as CanvasRenderingContext2D, {
        get: (_, key) => {
          if (key === "clearRect") return () => counts.set(name(), (counts.get(name()) ?? 0) + 1);
          if (key === "createLinearGradient") return () => ({ addColorStop: noop });
          return noop;
        },
        set: () => true,
      });
      contexts.set(this, ctx);
    }
    return ctx as never;
  });
  return counts;
}

afterEach(() => vi.unstubAllGlobals());

describe("timeline", () => {
  test("states while the project plays, loop included, never repaint the lanes; a new loop does once", async () => {
    vi.stubGlobal(
      "ResizeObserver",
      class {
        observe() {}
        disconnect() {}
      },
    );
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(1000);
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(400);
    const paintings = countPaintings();
    const shell = installShell({
      player_state: () => playerState(),
      project_current: () => view,
      projects_list: () => [],
      project_track_peaks: () => new Uint8Array(1000).fill(128).buffer,
    });
    const { Timeline, usePlayer, useProject } = await fresh(async () => ({
      ...(await import("./Timeline")),
      ...(await import("../../core/player")),
      ...(await import("../../core/project")),
    }));
    await usePlayer.getState().init();
    await useProject.getState().init();
    await settle();
    await act(async () => {
      render(<Timeline view={useProject.getState().current!} zoom={96} setZoom={() => undefined} />);
    });
    await settle();
    const state = (patch: Partial<PlayerState>) =>
      act(() => shell.emit("player:state", playerState({ project: view.path, duration: 10, playing: true, ...patch })));
    state({ position: 1, looped: [2, 6] });
    const lanes = paintings.get("lanes") ?? 0;
    expect(lanes).toBeGreaterThan(0);
    for (let i = 1; i <= 10; i++) state({ position: 1 + i / 30, looped: [2, 6] });
    expect(paintings.get("lanes")).toBe(lanes);
    state({ position: 1.5, looped: [3, 6] });
    expect(paintings.get("lanes")).toBe(lanes + 1);
  });
});
