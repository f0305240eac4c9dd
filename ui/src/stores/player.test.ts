import { afterEach, describe, expect, test, vi } from "vitest";
import { fresh, installShell, settle } from "../test/fakeShell";
import { playerState } from "../test/records";
import { livePosition, type PlayerState } from "./player";

async function load() {
  return fresh(async () => ({
    ...(await import("./player")),
    ...(await import("./ui")),
    ...(await import("./library")),
  }));
}

/** A shell whose player answers nothing, starting from the given state; the store initialised. */
async function started(
  initial: PlayerState,
  handlers: Record<string, (args?: Record<string, unknown>) => unknown> = {},
) {
  const shell = installShell({
    player_state: () => initial,
    library_peaks: () => new Uint8Array([1, 2, 3]).buffer,
    player_load: () => null,
    player_play: () => null,
    player_pause: () => null,
    player_stop: () => null,
    player_seek: () => null,
    player_loop: () => null,
    library_list: () => [],
    ...handlers,
  });
  const stores = await load();
  await stores.usePlayer.getState().init();
  await settle();
  shell.calls.length = 0;
  return { shell, ...stores };
}

const sent = (shell: { calls: { cmd: string; args?: Record<string, unknown> }[] }) =>
  shell.calls.map((c) => (c.args === undefined ? c.cmd : [c.cmd, c.args]));

afterEach(() => vi.useRealTimers());

describe("livePosition", () => {
  const playing = (patch: Partial<PlayerState>) => playerState({ playing: true, fileId: 1, duration: 180, ...patch });
  test.each([
    ["wraps once at the loop's end", playing({ position: 19.9, looped: [10, 20] }), 300, 1, 10.2],
    [
      "after the loop's end it runs on, bounded by the duration",
      playing({ position: 25, looped: [10, 20] }),
      300,
      1,
      25.3,
    ],
    ["the duration bounds it", playing({ position: 25, duration: 25.1 }), 300, 1, 25.1],
    ["a duration of 0 bounds nothing", playing({ position: 500, duration: 0 }), 1000, 1, 501],
    ["at speed 2 the head advances two seconds per second", playing({ position: 4 }), 300, 2, 4.6],
    [
      "paused, the received position holds however long ago",
      playerState({ position: 42, duration: 180 }),
      3_600_000,
      1,
      42,
    ],
  ])("%s", (_, state, elapsed, speed, expected) => {
    expect(livePosition(state, 1000, 1000 + elapsed, speed)).toBeCloseTo(expected, 9);
  });
});

describe("player store", () => {
  test("subscribes before reading the state; outside the shell it stays idle and calls nothing", async () => {
    const shell = installShell({
      player_state: () => playerState({ fileId: 3, duration: 10 }),
      library_peaks: () => new ArrayBuffer(4),
    });
    const { usePlayer } = await load();
    const reading = usePlayer.getState().init();
    await settle();
    expect(shell.listeners("player:state")).toBe(1);
    await reading;
    expect(shell.calls[0]).toEqual({ cmd: "player_state" });
    expect(usePlayer.getState().state.fileId).toBe(3);

    delete window.__ZORVANE__;
    const outside = await load();
    await outside.usePlayer.getState().init();
    expect(outside.usePlayer.getState().state).toEqual(outside.IDLE);
  });

  test("commands leave at once and in call order, without waiting for any answer", async () => {
    const { shell, usePlayer } = await started(playerState({ fileId: 1, duration: 180 }));
    for (const cmd of ["player_play", "player_seek", "player_stop", "player_loop"]) shell.hold(cmd);
    const player = usePlayer.getState();
    player.toggle();
    player.seek(42);
    player.toggleLoop();
    player.stop();
    expect(sent(shell)).toEqual([
      "player_play",
      ["player_seek", { seconds: 42 }],
      ["player_loop", { looped: [0, 180] }],
      "player_stop",
    ]);
  });

  test("seek shows the new place at once and, while playing, goes on from it", async () => {
    const { usePlayer, shell } = await started(playerState({ fileId: 1, duration: 180, playing: true, position: 100 }));
    vi.useFakeTimers();
    usePlayer.getState().seek(12);
    vi.advanceTimersByTime(500);
    const { state, receivedAt } = usePlayer.getState();
    expect(livePosition(state, receivedAt)).toBeCloseTo(12.5, 6);
    expect(sent(shell)).toEqual([["player_seek", { seconds: 12 }]]);
  });

  test("a seek is held against states from before it, and let go once shown or after a while", async () => {
    const { usePlayer, shell } = await started(playerState({ fileId: 1, duration: 180, position: 0 }));
    vi.useFakeTimers();
    const shown = () => usePlayer.getState().state.position;
    usePlayer.getState().seek(2);
    // The engine's state for an earlier seek, then a newer one that still is not there.
    shell.emit("player:state", playerState({ fileId: 1, duration: 180, position: 1 }));
    expect(shown()).toBe(2);
    shell.emit("player:state", playerState({ fileId: 1, duration: 180, position: 2 }));
    expect(shown()).toBe(2);
    // Confirmed: the engine is believed again.
    shell.emit("player:state", playerState({ fileId: 1, duration: 180, position: 7 }));
    expect(shown()).toBe(7);

    // Playing, a state a little past the target shows it; one the engine clamped is believed after the hold.
    usePlayer.getState().seek(50);
    vi.advanceTimersByTime(200);
    shell.emit("player:state", playerState({ fileId: 1, duration: 180, position: 50.15, playing: true }));
    expect(shown()).toBe(50.15);
    usePlayer.getState().seek(500);
    shell.emit("player:state", playerState({ fileId: 1, duration: 180, position: 180 }));
    expect(shown()).toBe(500);
    vi.advanceTimersByTime(2000);
    shell.emit("player:state", playerState({ fileId: 1, duration: 180, position: 180 }));
    expect(shown()).toBe(180);
    // Another file replaces the hold at once.
    usePlayer.getState().seek(3);
    shell.emit("player:state", playerState({ fileId: 2, duration: 10, position: 0 }));
    expect(shown()).toBe(0);
  });

  test("a refused command is shown and nothing else changes", async () => {
    const { usePlayer } = await started(playerState({ fileId: 1, duration: 180 }), {
      player_play: () => {
        throw { code: "audio.engineStopped", params: {} };
      },
    });
    usePlayer.getState().toggle();
    await settle();
    expect(usePlayer.getState().error?.code).toBe("audio.engineStopped");
    expect(usePlayer.getState().state.playing).toBe(false);
  });

  test.each([
    ["a playing file pauses", playerState({ fileId: 4, playing: true, duration: 9 }), ["player_pause"]],
    ["a paused file plays", playerState({ fileId: 4, playing: false, duration: 9 }), ["player_play"]],
  ])("playFile of the loaded file toggles it: %s", async (_, state, expected) => {
    const { usePlayer, shell } = await started(state);
    await usePlayer.getState().playFile(4);
    expect(sent(shell)).toEqual(expected);
  });

  test("toggle with nothing loaded sends nothing", async () => {
    const { usePlayer, shell } = await started(playerState());
    usePlayer.getState().toggle();
    expect(shell.calls).toEqual([]);
  });

  test("playFile of a file gone from disk shows why and reads the library again", async () => {
    const { usePlayer, shell } = await started(playerState(), {
      player_load: () => {
        throw { code: "library.missing", params: { path: "/musique/parti.wav" } };
      },
    });
    usePlayer.setState({ error: { code: "audio.deviceLost", params: {} } });
    await usePlayer.getState().playFile(8);
    await settle();
    expect(sent(shell)).toEqual([["player_load", { id: 8, autoplay: true }], "library_list"]);
    expect(usePlayer.getState().error).toEqual({ code: "library.missing", params: { path: "/musique/parti.wav" } });
  });

  test("peaks are kept only for the file still loaded when they arrive", async () => {
    const { usePlayer, shell } = await started(playerState());
    const answers = shell.hold("library_peaks");
    shell.emit("player:state", playerState({ fileId: 1, duration: 10 }));
    usePlayer.setState({ pointA: 3 });
    shell.emit("player:state", playerState({ fileId: 2, duration: 10 }));
    expect(usePlayer.getState().pointA).toBeNull();
    expect(sent(shell)).toEqual([
      ["library_peaks", { id: 1 }],
      ["library_peaks", { id: 2 }],
    ]);
    answers[1].resolve(new Uint8Array([7, 8]).buffer);
    answers[0].resolve(new Uint8Array([1]).buffer);
    await settle();
    expect(Array.from(usePlayer.getState().peaks ?? [])).toEqual([7, 8]);
    // A project has no file peaks; the previous file's go.
    shell.emit("player:state", playerState({ project: "/p/Demo.zorvane", duration: 30 }));
    expect(usePlayer.getState().peaks).toBeNull();
    expect(shell.calls).toHaveLength(2);
  });

  describe("natural end", () => {
    const playingNear = (patch: Partial<PlayerState> = {}) =>
      playerState({ fileId: 3, duration: 120, playing: true, position: 119.9, ...patch });
    test.each([
      [
        "with the queue [5, 9] the first is loaded and played",
        playingNear(),
        playerState({ fileId: 3, duration: 120, position: 120 }),
        [["player_load", { id: 5, autoplay: true }]],
        [9],
      ],
      [
        "a loop is set: nothing is taken",
        playingNear({ looped: [0, 120] }),
        playerState({ fileId: 3, duration: 120, position: 120, looped: [0, 120] }),
        [],
        [5, 9],
      ],
      [
        "a project ends: nothing is taken",
        playerState({ project: "/p/A", duration: 120, playing: true, position: 119.9 }),
        playerState({ project: "/p/A", duration: 120, position: 120 }),
        [],
        [5, 9],
      ],
      [
        "a pause 60 ms before the end is the user's",
        playingNear(),
        playerState({ fileId: 3, duration: 120, position: 119.94 }),
        [],
        [5, 9],
      ],
      [
        "another file was loaded meanwhile",
        playingNear(),
        playerState({ fileId: 4, duration: 120, position: 120 }),
        [["library_peaks", { id: 4 }]],
        [5, 9],
      ],
    ])("%s", async (_, before, after, expected, left) => {
      const { usePlayer, useUi, shell } = await started(before);
      useUi.setState({ queue: [5, 9] });
      shell.emit("player:state", after);
      await settle();
      expect(sent(shell)).toEqual(expected);
      expect(useUi.getState().queue).toEqual(left);
      expect(usePlayer.getState().state).toEqual(after);
    });
  });

  test("an engine error is shown once per new code, and closing it does not bring it back", async () => {
    const { usePlayer, shell } = await started(playerState());
    const lost = playerState({ error: { code: "audio.deviceLost", params: {} } });
    shell.emit("player:state", lost);
    expect(usePlayer.getState().error?.code).toBe("audio.deviceLost");
    usePlayer.getState().clearError();
    for (let i = 0; i < 10; i++) shell.emit("player:state", lost);
    expect(usePlayer.getState().error).toBeNull();
    shell.emit("player:state", playerState({ error: { code: "audio.noDevice", params: {} } }));
    expect(usePlayer.getState().error?.code).toBe("audio.noDevice");
  });

  test.each([
    ["the whole file repeats: the loop goes", [0, 180] as [number, number], null],
    ["a section loop: the whole file repeats", [30, 45] as [number, number], [0, 180]],
    ["no loop: the whole file repeats", null, [0, 180]],
    ["a loop within 10 ms of both ends counts as the whole file", [0.01, 179.99] as [number, number], null],
  ])("toggleLoop, %s", async (_, looped, expected) => {
    const { usePlayer, shell } = await started(playerState({ fileId: 1, duration: 180, looped }));
    usePlayer.setState({ pointA: 12 });
    usePlayer.getState().toggleLoop();
    expect(sent(shell)).toEqual([["player_loop", { looped: expected }]]);
    expect(usePlayer.getState().pointA).toBeNull();
  });

  test("markAB: two presses in either order make the loop; a press while a loop is on clears it", async () => {
    const { usePlayer, shell } = await started(playerState({ fileId: 1, duration: 180, position: 12 }));
    usePlayer.getState().markAB();
    expect(usePlayer.getState().pointA).toBe(12);
    expect(shell.calls).toEqual([]);
    shell.emit("player:state", playerState({ fileId: 1, duration: 180, position: 8.5 }));
    usePlayer.getState().markAB();
    expect(usePlayer.getState().pointA).toBeNull();
    shell.emit("player:state", playerState({ fileId: 1, duration: 180, position: 8.5, looped: [8.5, 12] }));
    usePlayer.getState().markAB();
    expect(sent(shell)).toEqual([
      ["player_loop", { looped: [8.5, 12] }],
      ["player_loop", { looped: null }],
    ]);
  });
});
