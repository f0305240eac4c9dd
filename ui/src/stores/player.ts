// The page's view of the engine's player: the last "player:state", the peaks of the loaded file, the
// pending A point, and transport actions that each send one command without waiting for its answer.
// The engine's next state is the truth; only a seek is shown before it is confirmed.
import { create } from "zustand";
import type { CallArgs, CommandName } from "../core/commands";
import { type AppError, toAppError } from "../core/appError";
import { call, inShell, listen } from "../core/ipc";
import { useLibrary } from "./library";
import { useUi } from "./ui";
import type { MetronomeBeat, MeterView, Looped, PlayerState } from "../core/records";

export type { MetronomeBeat, MeterView, Looped, PlayerState };

export const IDLE: Readonly<PlayerState> = Object.freeze({
  fileId: null,
  project: null,
  playing: false,
  position: 0,
  duration: 0,
  peakLeft: 0,
  peakRight: 0,
  looped: null,
  device: null,
  sampleRate: null,
  bufferFrames: null,
  latencyMs: null,
  error: null,
  metronomeRunning: false,
  metronome: null,
  meter: null,
});

export interface PlayerStore {
  state: PlayerState;
  receivedAt: number;
  peaks: Uint8Array | null;
  pointA: number | null;
  error: AppError | null;
  init(): Promise<void>;
  playFile(id: number): Promise<void>;
  toggle(): void;
  stop(): void;
  seek(seconds: number): void;
  toggleLoop(): void;
  setLoop(looped: Looped | null): void;
  markAB(): void;
  /** The engine's volume while a slider moves; not saved, and a refusal changes nothing that lasts. */
  setVolume(percent: number): void;
  clearError(): void;
}

export const monotonicNow = (): number => performance.now();

/** A loop that covers the whole source, within 10 ms at either end; any other loop is a section. */
export function isWholeLoop(looped: Looped | null, duration: number): boolean {
  return looped !== null && looped[0] <= 0.01 && looped[1] >= duration - 0.01;
}

// Source seconds per second of what the engine plays. The project store sets it (the open project's speed
// when the engine holds that project); the player cannot import that store, which imports this one.
let speedOf: (state: PlayerState) => number = () => 1;

export function setPlaybackSpeed(source: (state: PlayerState) => number): void {
  speedOf = source;
}

/**
 * The play head now, advanced from the last state at `speed` source seconds per second (by default the
 * open project's speed when the engine plays it, else 1). A loop wraps it once; the duration bounds it
 * unless it is 0.
 */
export function livePosition(
  state: PlayerState,
  receivedAt: number,
  now: number = monotonicNow(),
  speed: number = speedOf(state),
): number {
  if (!state.playing) return state.position;
  let position = state.position + (Math.max(0, now - receivedAt) / 1000) * speed;
  const loop = state.looped;
  if (loop !== null && state.position < loop[1] && position >= loop[1]) position = loop[0] + (position - loop[1]);
  return state.duration > 0 ? Math.min(position, state.duration) : position;
}

/** Whatever the channel hands over for a byte answer, as bytes. */
function toBytes(raw: unknown): Uint8Array {
  if (raw instanceof Uint8Array) return raw;
  if (raw instanceof ArrayBuffer) return new Uint8Array(raw);
  if (ArrayBuffer.isView(raw)) return new Uint8Array(raw.buffer, raw.byteOffset, raw.byteLength);
  if (Array.isArray(raw)) return Uint8Array.from(raw as number[]);
  throw { code: "unknown", params: { detail: "library_peaks: no bytes in the answer" } };
}

let started = false;

// How long a seek is held against states that do not show it yet. The engine answers a seek before its
// control thread takes it, so states of the earlier place can still come after; one that the engine moved
// elsewhere (a clamp at the end, a loop) is believed once this has passed.
const SEEK_HOLD_MS = 1500;

/** Whether `next` shows the place the page asked for `elapsed` ms ago (playing, it may have moved on). */
function showsSeek(next: PlayerState, target: number, elapsedMs: number): boolean {
  if (Math.abs(next.position - target) < 0.02) return true;
  const ahead = (elapsedMs / 1000) * speedOf(next) + 0.25;
  return next.playing && next.position >= target - 0.02 && next.position <= target + ahead;
}

export const usePlayer = create<PlayerStore>()((set, get) => {
  // Fired in call order, never awaited; a refusal is shown and nothing is rolled back.
  function send<K extends CommandName>(cmd: K, ...args: CallArgs<K>): void {
    call(cmd, ...args).catch((e: unknown) => set({ error: toAppError(e) }));
  }

  function loadPeaks(id: number): void {
    call("library_peaks", { id })
      .then((raw) => {
        const bytes = toBytes(raw);
        // An answer for a file that was replaced meanwhile is dropped.
        if (get().state.fileId === id) set({ peaks: bytes });
      })
      .catch((e: unknown) => set({ error: toAppError(e) }));
  }

  // The last seek the engine has not shown yet.
  let pendingSeek: { target: number; at: number } | null = null;

  function receive(received: PlayerState): void {
    const previous = get().state;
    const now = monotonicNow();
    let next = received;
    let receivedAt = now;
    const replaced = next.fileId !== previous.fileId || next.project !== previous.project;
    if (pendingSeek !== null) {
      const elapsed = now - pendingSeek.at;
      if (replaced || elapsed > SEEK_HOLD_MS || showsSeek(next, pendingSeek.target, elapsed)) pendingSeek = null;
      else {
        // A state from before the seek: everything but the place is news.
        next = { ...next, position: pendingSeek.target };
        receivedAt = pendingSeek.at;
      }
    }
    const patch: Partial<PlayerStore> = { state: next, receivedAt };
    if (replaced) {
      patch.peaks = null;
      patch.pointA = null;
    }
    // Shown once when it first appears, not again while the engine keeps reporting the same code.
    if (next.error !== null && next.error.code !== previous.error?.code) patch.error = next.error;
    set(patch);

    if (replaced && next.fileId !== null) loadPeaks(next.fileId);

    // The engine stops on the last frame at a natural end; a pause earlier than 50 ms before it is the user's.
    const naturalEnd =
      previous.playing &&
      !next.playing &&
      next.fileId !== null &&
      next.fileId === previous.fileId &&
      next.project === null &&
      next.looped === null &&
      next.duration > 0 &&
      next.position >= next.duration - 0.05;
    if (naturalEnd) {
      const following = useUi.getState().shiftQueue();
      if (following !== undefined) void get().playFile(following);
    }
  }

  return {
    state: { ...IDLE },
    receivedAt: 0,
    peaks: null,
    pointA: null,
    error: null,

    async init() {
      if (!inShell || started) return;
      started = true;
      try {
        // Subscribed first, so that no state falls between the subscription and the read.
        await listen("player:state", receive);
      } catch (e) {
        set({ error: toAppError(e) });
        return;
      }
      try {
        receive(await call("player_state"));
      } catch (e) {
        set({ error: toAppError(e) });
      }
    },

    async playFile(id) {
      if (get().state.fileId === id) {
        get().toggle();
        return;
      }
      set({ error: null });
      try {
        await call("player_load", { id, autoplay: true });
      } catch (e) {
        set({ error: toAppError(e) });
        // Typically the file is gone: the refreshed list marks it missing.
        void useLibrary.getState().refresh();
      }
    },

    toggle() {
      const { state } = get();
      if (state.fileId === null && state.project === null) return;
      send(state.playing ? "player_pause" : "player_play");
    },

    stop() {
      send("player_stop");
    },

    seek(seconds) {
      pendingSeek = { target: seconds, at: monotonicNow() };
      set((s) => ({ state: { ...s.state, position: seconds }, receivedAt: pendingSeek!.at }));
      send("player_seek", { seconds });
    },

    toggleLoop() {
      const { state } = get();
      set({ pointA: null });
      send("player_loop", { looped: isWholeLoop(state.looped, state.duration) ? null : [0, state.duration] });
    },

    setLoop(looped) {
      set({ pointA: null });
      send("player_loop", { looped });
    },

    markAB() {
      const { state, receivedAt, pointA } = get();
      if (state.looped !== null) {
        send("player_loop", { looped: null });
        return;
      }
      const now = livePosition(state, receivedAt);
      if (pointA === null) {
        set({ pointA: now });
        return;
      }
      set({ pointA: null });
      send("player_loop", { looped: [Math.min(pointA, now), Math.max(pointA, now)] });
    },

    setVolume(percent) {
      if (inShell) call("player_volume", { percent }).catch(() => undefined);
    },

    clearError() {
      set({ error: null });
    },
  };
});
