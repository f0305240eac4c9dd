// The project store's state and actions, apart from the store, so that each concern's file can build its
// share of the actions without importing the store that gathers them.
import type { StoreApi } from "zustand";
import type { AppError } from "../../core/appError";
import type { CallArgs, CommandsAnswering } from "../../core/commands";
import type {
  ConvertOptions,
  ExportFormat,
  FfmpegView,
  ProjectDocument,
  ProjectSummary,
  ProjectView,
  VersionInfo,
} from "../../core/records";

/** The last mix export queued from the page: its job and the file it writes. */
export interface ExportJob {
  id: number;
  dest: string;
}

/** The commands that answer a project's view. */
export type ViewCommand = CommandsAnswering<ProjectView>;

export interface ProjectState {
  list: ProjectSummary[];
  listLoaded: boolean;
  current: ProjectView | null;
  peaks: Map<string, Uint8Array>;
  versions: VersionInfo[] | null;
  /** The last failure of a store operation, of the open project or of opening one. */
  error: AppError | null;
  /** Why the export dialog's last export was refused: shown in the dialog only. */
  exportError: AppError | null;
  exportJob: ExportJob | null;
  init(): Promise<void>;
  refreshList(): Promise<void>;
  create(name: string): Promise<boolean>;
  open(path: string): Promise<boolean>;
  /** Opens a project folder chosen on disk: true when one was chosen and opened; a cancel is no failure. */
  openFolder(): Promise<boolean>;
  /** Closes the open project (offering to save it), then opens the one a command answers. */
  openWith<K extends ViewCommand>(cmd: K, ...args: CallArgs<K>): Promise<boolean>;
  /** Takes the view a command answers in place of the open one. */
  updateWith<K extends ViewCommand>(cmd: K, ...args: CallArgs<K>): Promise<boolean>;
  close(): Promise<boolean>;
  confirmLeave(): Promise<boolean>;
  apply(change: (doc: ProjectDocument) => void, gesture?: string): void;
  undo(): Promise<void>;
  redo(): Promise<void>;
  save(): Promise<boolean>;
  recover(accept: boolean): Promise<void>;
  recoverTakes(accept: boolean): Promise<void>;
  addTracks(fileIds: number[]): Promise<void>;
  relink(trackId: string): Promise<void>;
  loadVersions(): Promise<void>;
  createVersion(label: string): Promise<void>;
  restoreVersion(id: string): Promise<void>;
  rename(path: string, name: string): Promise<void>;
  duplicate(path: string): Promise<void>;
  exportArchive(project: { path: string; name: string }, withSources: boolean): Promise<void>;
  importArchive(): Promise<void>;
  renderAudio(format: ExportFormat, rate: number, encode?: ConvertOptions | null): Promise<boolean>;
  /** The ffmpeg an export beyond WAV would encode with, or null when there is none. A failed question answers null. */
  encoder(): Promise<FfmpegView | null>;
  /** Shows the file the last export wrote in the file manager. */
  revealExport(): Promise<void>;
  dismissExport(): void;
  forget(path: string): Promise<void>;
  ensureEngine(autoplay: boolean): Promise<boolean>;
  clearError(): void;
  clearExportError(): void;
}

export type SetProject = StoreApi<ProjectState>["setState"];
export type GetProject = StoreApi<ProjectState>["getState"];
