import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, test, vi } from "vitest";
import type { PlayerState } from "../../stores/player";
import { fresh, installShell, settle } from "../../test/fakeShell";
import { playerState, projectTrack, projectView } from "../../test/records";

const view = projectView([projectTrack("voix"), projectTrack("basse")]);

/** Whole paintings of each canvas, by its class; every painting starts by clearing. */
function countPaintings(): Map<string, number> {
  const counts = new Map<string, number>();
  const contexts = new WeakMap<HTMLCanvasElement, CanvasRenderingContext2D>();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    let ctx = contexts.get(this);
    if (!ctx) {
      // An arrow keeps the canvas as `this`.
      const name = () => (this === document.querySelectorAll(".timeline__canvas")[0] ? "lanes" : this.className);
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
      ...(await import("../../stores/player")),
      ...(await import("../../stores/project")),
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
