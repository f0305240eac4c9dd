// Library records, player states and settings for tests, with only the fields a test cares about given.
import type { LibraryFile } from "../core/library";
import { IDLE, type PlayerState } from "../core/player";
import { BROWSER_DEFAULTS, type Settings } from "../core/settings";

export function libraryFile(id: number, patch: Partial<LibraryFile> = {}): LibraryFile {
  return {
    id,
    path: `/musique/piste-${id}.wav`,
    name: `piste-${id}.wav`,
    format: "WAV",
    durationMs: 180_000,
    sampleRate: 44_100,
    channels: 2,
    title: null,
    artist: null,
    album: null,
    genre: null,
    year: null,
    track: null,
    rating: null,
    tags: [],
    plays: 0,
    size: 1000,
    edited: [],
    cover: null,
    customCover: false,
    missing: false,
    duplicate: false,
    addedAt: 1_700_000_000_000 + id,
    lastUsedAt: null,
    sha256: "0".repeat(64),
    bpm: null,
    key: null,
    analyzed: false,
    ...patch,
  };
}

export function playerState(patch: Partial<PlayerState> = {}): PlayerState {
  return { ...IDLE, device: "Sortie virtuelle", sampleRate: 48_000, bufferFrames: 256, latencyMs: 12, ...patch };
}

/** Saved settings as the back end answers them. */
export function settingsRecord(patch: Partial<Settings> = {}): Settings {
  return { ...BROWSER_DEFAULTS, projectsDir: "/p", exportsDir: "/e", ...patch };
}
