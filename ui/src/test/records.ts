// Library records and player states for tests, with only the fields a test cares about given.
import type { LibraryFile } from "../core/library";
import type { PlayerState } from "../core/player";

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
  return {
    fileId: null,
    project: null,
    playing: false,
    position: 0,
    duration: 0,
    peakLeft: 0,
    peakRight: 0,
    looped: null,
    device: "Sortie virtuelle",
    sampleRate: 48_000,
    bufferFrames: 256,
    latencyMs: 12,
    error: null,
    metronomeRunning: false,
    metronome: null,
    meter: null,
    ...patch,
  };
}
