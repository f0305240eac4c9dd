// The records the back end's commands and events carry, as the page reads them: one place for the shapes
// that cross the boundary, so the command map, the event map and the stores share them.
import type { AppError } from "./appError";

// Jobs

export type JobState = "queued" | "running" | "paused" | "done" | "failed" | "cancelled" | "interrupted";

export interface JobView {
  id: number;
  kind: string;
  state: JobState;
  progress: number;
  step: string | null;
  elapsedMs: number;
  etaMs: number | null;
  pausable: boolean;
  error: AppError | null;
  createdAt: number;
  finishedAt: number | null;
}

export interface LogEntry {
  at: number;
  level: "info" | "warn" | "error";
  code: string;
  params: Record<string, string>;
}

// The library

export interface LibraryFile {
  id: number;
  path: string;
  name: string;
  format: string;
  durationMs: number;
  sampleRate: number;
  channels: number;
  title: string | null;
  artist: string | null;
  album: string | null;
  genre: string | null;
  year: number | null;
  track: number | null;
  rating: number | null;
  tags: string[];
  plays: number;
  size: number;
  edited: string[];
  cover: string | null;
  customCover: boolean;
  missing: boolean;
  duplicate: boolean;
  addedAt: number;
  lastUsedAt: number | null;
  sha256: string;
  bpm: number | null;
  key: number | null;
  analyzed: boolean;
}

// The player

export interface MetronomeBeat {
  bar: number;
  beat: number;
  sub: number;
}

export interface MeterView {
  momentary: number;
  shortTerm: number;
  reductionDb: number;
  spectrum: number[];
}

export type Looped = [number, number];

export interface PlayerState {
  fileId: number | null;
  project: string | null;
  playing: boolean;
  position: number;
  duration: number;
  peakLeft: number;
  peakRight: number;
  looped: Looped | null;
  device: string | null;
  sampleRate: number | null;
  bufferFrames: number | null;
  latencyMs: number | null;
  error: AppError | null;
  metronomeRunning: boolean;
  metronome: MetronomeBeat | null;
  meter: MeterView | null;
}

// The microphone and the recorder

/** One analysed hop of the microphone's signal. */
export interface MicFrame {
  time: number;
  hz: number | null;
  clarity: number;
  levelDb: number;
}

/** The input's peaks since the previous report, and the running take's length. */
export interface RecorderLevels {
  peaks: number[];
  recorded: number | null;
  inputLatencyMs: number;
}

// The window

/** Files dragged over the window or dropped on it. */
export interface WindowFiles {
  paths: string[];
}

// Projects

export type Codec = "mp3" | "aac" | "ogg" | "flac" | "alac" | "wav" | "aiff";

export type ExportFormat = "pcm16" | "pcm24" | "float32";

export interface ConvertOptions {
  codec: Codec;
  bitrateKbps?: number | null;
  [key: string]: unknown;
}

export interface TrackSource {
  path: string;
  sha256: string;
  durationMs: number;
  sampleRate: number;
  channels: number;
}

export interface Track {
  id: string;
  name: string;
  source: TrackSource;
  gainDb: number;
  pan: number;
  mute: boolean;
  solo: boolean;
}

export interface ProjectDocument {
  schemaVersion: number;
  id: string;
  name: string;
  createdAt: number;
  modifiedAt: number;
  masterDb: number;
  playhead: number;
  looped: [number, number] | null;
  tracks: Track[];
  speed: number;
  semitones: number;
  origin: string | null;
  mastering: unknown;
}

export interface ProjectView {
  path: string;
  document: ProjectDocument;
  dirty: boolean;
  canUndo: boolean;
  canRedo: boolean;
  savedAt: number | null;
  autosavedAt: number | null;
  autosaveError: AppError | null;
  recoverable: number | null;
  missing: string[];
  /** Takes in the media folder that no document lists, found at the opening: "media/<name>". */
  unlistedTakes: string[];
}

export interface ProjectSummary {
  path: string;
  name: string;
  createdAt: number;
  openedAt: number | null;
  modifiedAt: number | null;
  trackCount: number;
  durationMs: number;
  open: boolean;
  error: AppError | null;
}

export interface VersionInfo {
  id: string;
  label: string | null;
  auto: boolean;
  savedAt: number;
  trackCount: number;
}

// Settings

export interface Settings {
  theme: "dark" | "light";
  uiScale: number;
  language: string;
  projectsDir: string;
  exportsDir: string;
  cacheMaxMb: number;
  volume: number;
  outputDevice: string | null;
  inputDevice: string | null;
  sampleRate: number | null;
  bufferFrames: number | null;
  checkUpdates: boolean;
}

export interface StorageInfo {
  cacheDir: string;
  cacheBytes: number;
  dataDir: string;
}

// Self-update

export interface UpdateView {
  configured: boolean;
  current: string;
  available: string | null;
  notes: string | null;
  ready: string | null;
}

// Devices and hardware

export interface AudioDevice {
  id: string;
  name: string;
  isDefault: boolean;
  sampleRates: number[];
}

export interface AudioDevices {
  outputs: AudioDevice[];
  inputs: AudioDevice[];
}

export type Tier = "compatibility" | "standard" | "advanced";

export interface GpuInfo {
  name: string;
  vramBytes: number;
  driver: string | null;
  cuda: boolean;
}

export interface HardwareProfile {
  cpu: string;
  physicalCores: number;
  threads: number;
  ramTotalBytes: number;
  ramAvailableBytes: number;
  gpus: GpuInfo[];
  tier: Tier;
}

// The AI engine and its models

export type Variant = "cpu" | "cuda";

export interface Health {
  python: string;
  torch: string;
  cuda: boolean;
  device: string | null;
  cudaError: string | null;
}

export interface RuntimeInfo {
  variant: Variant;
  health: Health;
  installedAt: number;
  sizeBytes: number;
}

export interface RuntimeView {
  info: RuntimeInfo | null;
  present: boolean;
  dir: string;
  /** Why this build cannot install the engine ("modules.noDigest"), said before any click. */
  unavailable?: AppError | null;
}

/** The ffmpeg conversions and encodes use: one ZORVANE downloaded, or the system's own, which it never removes. */
export type FfmpegView =
  | { system: false; version: string; installedAt: number; sizeBytes: number }
  | { system: true; version: string; path: string };

export interface ConvertView {
  ffmpeg: FfmpegView | null;
  downloadBytes: number;
  /** Why this build cannot download ffmpeg ("modules.noDigest"), said before any click. */
  unavailable: AppError | null;
  items: unknown[];
}

/** What forgetting a playlist's renders left in place: the files projects' tracks still name. */
export interface PlaylistForgotten {
  kept: string[];
}

export interface ModelView {
  id: string;
  stems: string[];
  sizeBytes: number;
  installed: boolean;
  installing: boolean;
  /** Why this build cannot download the model, said before any click. */
  unavailable?: AppError | null;
}
