// Library records, player states and settings for tests, with only the fields a test cares about given.
import type { LibraryFile } from "../stores/library";
import { IDLE, type PlayerState } from "../stores/player";
import type { ProjectView, Track, TrackSource } from "../stores/project";
import { BROWSER_DEFAULTS, type Settings } from "../stores/settings";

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

/** A project track whose source is `id`.wav, hashed `id`, ten seconds at 51,200 Hz (100 peak bytes a second). */
export function projectTrack(id: string, patch: Partial<Track> = {}, source: Partial<TrackSource> = {}): Track {
  return {
    id,
    name: id,
    source: { path: `/m/${id}.wav`, sha256: id, durationMs: 10_000, sampleRate: 51_200, channels: 2, ...source },
    gainDb: 0,
    pan: 0,
    mute: false,
    solo: false,
    ...patch,
  };
}

/** The open project "Séance" with these tracks, clean. */
export function projectView(tracks: Track[] = [], patch: Partial<ProjectView> = {}): ProjectView {
  return {
    path: "/p/Séance.zorvane",
    document: {
      schemaVersion: 1,
      id: "p",
      name: "Séance",
      createdAt: 0,
      modifiedAt: 0,
      masterDb: 0,
      playhead: 0,
      looped: null,
      tracks,
      speed: 1,
      semitones: 0,
      origin: null,
      mastering: null,
    },
    dirty: false,
    canUndo: false,
    canRedo: false,
    savedAt: null,
    autosavedAt: null,
    autosaveError: null,
    recoverable: null,
    missing: [],
    unlistedTakes: [],
    ...patch,
  };
}
