// Every command the page sends, with what it takes and what it answers: `call` accepts only these names
// and these arguments, so a misspelt name or a wrong argument does not compile. The names are the back
// end's command table and the shell's access table (a test holds them to both). Values a module hands
// through unread (a metronome's settings, a render request) are `unknown` here: the back end decodes and
// checks them; so are answers the page passes to a module without reading them.
import type { ModulesView } from "./catalog";
import type {
  AudioDevices,
  ConvertOptions,
  ConvertView,
  ExportFormat,
  HardwareProfile,
  JobView,
  LibraryFile,
  Looped,
  LogEntry,
  ModelView,
  PlayerState,
  PlaylistForgotten,
  ProjectDocument,
  ProjectSummary,
  ProjectView,
  RuntimeView,
  Settings,
  StorageInfo,
  UpdateView,
  Variant,
  VersionInfo,
} from "./records";

/** A command's argument object (`void`: it takes none) and its answer. */
export interface Command<Args, Result> {
  args: Args;
  result: Result;
}

// Only a type rides on each entry; the object's keys are the vocabulary at run time too.
function command<Args = void, Result = void>(): Command<Args, Result> {
  return {} as Command<Args, Result>;
}

/** An answer of bytes: a buffer, or a list of numbers from a plain channel. */
export type Bytes = ArrayBuffer | ArrayBufferView | number[];

/** A job the command queued, by its id. */
type JobId = number;
type Id = { id: number };
type FileId = { fileId: number };
type Stem = string | null;
/** The answer of the shell's open dialog: one path, several, or null when cancelled. */
type Picked = string | string[] | null;

export interface FileFilter {
  name: string;
  extensions: readonly string[];
}

export const commands = {
  // jobs
  jobs_list: command<void, JobView[]>(),
  job_log: command<Id, LogEntry[]>(),
  job_pause: command<Id>(),
  job_resume: command<Id>(),
  job_retry: command<Id>(),
  job_cancel: command<Id>(),

  app_version: command<void, string>(),

  // settings, storage, devices
  settings_get: command<void, Settings>(),
  settings_update: command<{ settings: Settings }, Settings>(),
  settings_reset_dirs: command<void, Settings>(),
  storage_info: command<void, StorageInfo>(),
  cache_clear: command<void, number>(),
  audio_devices: command<void, AudioDevices>(),
  hardware_profile: command<void, HardwareProfile>(),
  file_save_text: command<{ path: string; content: string }>(),
  file_save_midi: command<{ path: string; bytes: number[] }>(),

  // self-update
  update_check: command<void, UpdateView>(),
  update_download: command<void, JobId>(),
  update_install: command(),

  // player and metronome
  player_load: command<{ id: number; autoplay: boolean }>(),
  player_play: command(),
  player_pause: command(),
  player_stop: command(),
  player_seek: command<{ seconds: number }>(),
  player_loop: command<{ looped: Looped | null }>(),
  player_state: command<void, PlayerState>(),
  player_volume: command<{ percent: number }>(),
  studio_load: command<{ autoplay: boolean }>(),
  metronome_set: command<{ settings: unknown }>(),
  metronome_start: command<{ startPlayback: boolean; stopAfterCountIn: boolean }>(),
  metronome_stop: command(),

  // microphone and recorder
  mic_start: command<void, unknown>(),
  mic_stop: command(),
  recorder_open: command<{ device: string | null }, unknown>(),
  recorder_monitor: command<{ tracks: unknown[]; gainDb: number }, boolean>(),
  recorder_start: command<{ tracks: unknown[]; offsetMs: number; click: unknown }>(),
  recorder_stop: command<Record<string, never>, ProjectView>(),
  recorder_close: command(),

  // library
  library_list: command<void, LibraryFile[]>(),
  library_import: command<{ paths: string[] }, JobId>(),
  library_remove: command<Id>(),
  library_edit: command<{ ids: number[]; field: string; value: unknown }>(),
  library_tag: command<{ ids: number[]; tag: string; add: boolean }>(),
  library_set_bpm: command<{ id: number; bpm: number | null }>(),
  library_set_cover: command<{ ids: number[]; image: string | null }>(),
  library_history: command<{ limit: number }, unknown[]>(),
  library_extensions: command<void, string[]>(),
  library_reread: command<{ ids: number[] }, JobId>(),
  library_peaks: command<{ id: number; stem?: Stem }, Bytes>(),
  library_analyze: command<Id, JobId>(),
  library_analyze_music: command<Id, JobId>(),
  library_music: command<Id, unknown>(),
  library_find_chords: command<Id, JobId>(),
  library_chords: command<Id, unknown>(),
  library_find_notes: command<{ id: number; stem: Stem }, JobId>(),
  library_notes: command<{ id: number; stem: Stem }, unknown>(),
  library_stems: command<Id, string[]>(),

  // projects
  projects_list: command<void, ProjectSummary[]>(),
  project_create: command<{ name: string }, ProjectView>(),
  project_open: command<{ path: string }, ProjectView>(),
  project_open_origin: command<{ origin: string; name: string; fileIds: number[] }, ProjectView>(),
  project_close: command<{ discard: boolean }>(),
  project_save: command<void, ProjectView>(),
  project_current: command<void, ProjectView | null>(),
  project_apply: command<{ document: ProjectDocument; gesture: string | null }, ProjectView>(),
  project_undo: command<void, ProjectView>(),
  project_redo: command<void, ProjectView>(),
  project_rename: command<{ path: string; name: string }, ProjectView | null>(),
  project_duplicate: command<{ path: string }>(),
  project_relink: command<{ trackId: string; path: string; force: boolean }, ProjectView>(),
  project_add_tracks: command<{ fileIds: number[] }, ProjectView>(),
  project_track_peaks: command<{ trackId: string }, Bytes>(),
  project_forget: command<{ path: string }>(),
  project_export: command<{ path: string; dest: string; withSources: boolean }>(),
  project_import: command<{ archive: string }>(),
  project_render: command<
    { path: string; dest: string; format: ExportFormat; rate: number; encode: ConvertOptions | null },
    JobId
  >(),
  project_render_reveal: command<Id>(),
  project_render_tracks: command<{ path: string; dest: string; format: ExportFormat; rate: number }, JobId>(),
  project_recover: command<{ accept: boolean }, ProjectView>(),
  project_recover_takes: command<{ accept: boolean }, ProjectView>(),
  project_versions: command<void, VersionInfo[]>(),
  project_version_create: command<{ label: string }, VersionInfo[]>(),
  project_version_restore: command<{ id: string }, ProjectView>(),

  // mastering, repair, loops, playlists
  master_measure: command<{ path: string; target: number | null }, JobId>(),
  master_loudness: command<void, unknown>(),
  repair_start: command<{ fileId: number; settings: unknown }, JobId>(),
  repair_result: command<FileId, unknown>(),
  repair_project: command<{ fileId: number; name: string; names: Record<string, string> }, ProjectView>(),
  loops_analyze: command<{ fileId: number; stem: Stem }, JobId>(),
  loops_report: command<{ fileId: number; stem: Stem }, unknown>(),
  loops_peaks: command<{ fileId: number; stem: Stem }, Bytes>(),
  loops_export: command<{ fileId: number; stem: Stem; options: unknown }, JobId>(),
  loops_project: command<{ fileId: number; name: string; names: Record<string, string> }, ProjectView>(),
  loops_reveal: command(),
  playlist_measure: command<{ fileIds: number[] }, JobId>(),
  playlist_loudness: command<{ fileIds: number[] }, unknown[]>(),
  playlist_render: command<{ plan: unknown }, JobId>(),
  playlist_latest: command<{ id: string }, unknown>(),
  playlist_forget: command<{ id: string }, PlaylistForgotten>(),
  playlist_project: command<{ id: string; name: string; track: string }, ProjectView>(),

  // the AI engine, its models, separation and karaoke
  ai_runtime: command<void, RuntimeView>(),
  ai_runtime_check: command<void, RuntimeView>(),
  ai_runtime_install: command<{ variant: Variant }, JobId>(),
  ai_runtime_remove: command<void, RuntimeView>(),
  ai_models: command<void, ModelView[]>(),
  ai_model_install: command<{ id: string }, JobId>(),
  ai_model_remove: command<{ id: string }, ModelView[]>(),
  ai_separate: command<{ fileId: number; model: string; preset: string }, JobId>(),
  ai_separations: command<void, unknown[]>(),
  ai_separation_plan: command<{ fileId: number; model: string; preset: string }, unknown>(),
  ai_separation_project: command<{ dir: string; name: string; names: Record<string, string> }, ProjectView>(),
  ai_export_stems: command<{ dir: string; dest: string; names: Record<string, string> }, string[]>(),
  karaoke_start: command<{ fileId: number; language: string }, JobId>(),
  karaoke_analysis: command<FileId, unknown>(),
  karaoke_vocals: command<FileId, Bytes>(),
  karaoke_instrumental: command<FileId, Bytes>(),
  karaoke_render: command<{ fileId: number; request: unknown }, JobId>(),
  karaoke_reveal: command(),

  // conversion
  convert_view: command<void, ConvertView>(),
  convert_start: command<{ request: unknown }, JobId>(),
  convert_reveal: command<{ path: string }>(),
  convert_ffmpeg_install: command<void, JobId>(),
  convert_ffmpeg_remove: command<void, ConvertView>(),

  // modules
  modules_list: command<void, ModulesView>(),
  modules_refresh: command<void, ModulesView>(),
  module_install: command<{ id: string }, JobId>(),
  module_uninstall: command<{ id: string }, ModulesView>(),
  module_rollback: command<{ id: string }, ModulesView>(),
  module_data_get: command<{ module: string; key: string }, string | null>(),
  module_data_set: command<{ module: string; key: string; value: string | null }>(),

  // the shell's own
  "plugin:dialog|open": command<
    { title: string; directory: boolean; multiple: boolean; defaultPath?: string; filters?: readonly FileFilter[] },
    Picked
  >(),
  "plugin:dialog|save": command<
    { title: string; defaultPath: string; filters: readonly FileFilter[] },
    string | null
  >(),
  "plugin:dialog|message": command<
    { title: string; message: string; kind: "warning"; buttons: readonly string[] },
    string | null
  >(),
  "plugin:window|destroy": command(),
  "plugin:window|set_fullscreen": command<{ value: boolean }>(),
  "plugin:webview|set_webview_zoom": command<{ value: number }>(),
};

export type Commands = typeof commands;
export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ResultOf<K extends CommandName> = Commands[K]["result"];

/** `call`'s arguments after the name: none for a command that takes none, else its argument object. */
export type CallArgs<K extends CommandName> = ArgsOf<K> extends void ? [] : [args: ArgsOf<K>];

/** The commands that answer a record of type R (the project store's opening commands answer a view). */
export type CommandsAnswering<R> = { [K in CommandName]: ResultOf<K> extends R ? K : never }[CommandName];
