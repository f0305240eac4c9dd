// The open project as the page sees it, the list of known projects, the peaks of the open project's
// tracks and the last failure. The back end owns the document: an edit is shown at once, the whole edited
// document is sent, and the back end's answer becomes the reference state. Answers that a newer numbered
// request has overtaken are dropped, so a dragged fader is never pulled back by an older answer.
import { useMemo } from "react";
import { create } from "zustand";
import { translate } from "../i18n";
import type { CallArgs, CommandsAnswering } from "../core/commands";
import { ffmpegOf } from "../core/ffmpeg";
import { type AppError, toAppError } from "../core/appError";
import { call, inShell, listen } from "../core/ipc";
import { setPlaybackSpeed, usePlayer } from "./player";
import { useSettings } from "./settings";
import type {
  Codec,
  ExportFormat,
  ConvertOptions,
  FfmpegView,
  TrackSource,
  Track,
  ProjectDocument,
  ProjectView,
  ProjectSummary,
  VersionInfo,
} from "../core/records";

export type {
  Codec,
  ExportFormat,
  ConvertOptions,
  FfmpegView,
  TrackSource,
  Track,
  ProjectDocument,
  ProjectView,
  ProjectSummary,
  VersionInfo,
};

export const CODEC_EXT: Readonly<Record<Codec, string>> = Object.freeze({
  mp3: "mp3",
  aac: "m4a",
  ogg: "ogg",
  flac: "flac",
  alac: "m4a",
  wav: "wav",
  aiff: "aiff",
});

export const PEAK_FRAMES = 512;
export const COMPOSITE_POINTS = 4000;

export function peakKey(trackId: string, sha256: string): string {
  return `${trackId}:${sha256}`;
}

/** One waveform for the whole project: the loudest audible track at each point. */
export function compositePeaks(
  view: ProjectView | null,
  peaks: ReadonlyMap<string, Uint8Array>,
  duration: number,
  size: number = COMPOSITE_POINTS,
): Uint8Array {
  const out = new Uint8Array(size);
  if (!view || !(duration > 0)) return out;
  const tracks = view.document.tracks;
  const anySolo = tracks.some((t) => t.solo);
  for (const track of tracks) {
    if (track.mute || (anySolo && !track.solo)) continue;
    const data = peaks.get(peakKey(track.id, track.source.sha256));
    if (!data || data.length === 0) continue;
    const perSecond = track.source.sampleRate / PEAK_FRAMES;
    for (let i = 0; i < size; i++) {
      const from = Math.floor(((i * duration) / size) * perSecond);
      const to = Math.max(from + 1, Math.floor((((i + 1) * duration) / size) * perSecond));
      const end = Math.min(to, data.length);
      let top = out[i];
      for (let k = from; k < end; k++) if (data[k] > top) top = data[k];
      out[i] = top;
    }
  }
  return out;
}

/**
 * The list with the open project as it stands, not as last saved: its name, tracks and length follow
 * the open document (a project of 32 unsaved tracks is not "Aucune piste"). A new list only when needed.
 */
export function liveList(list: ProjectSummary[], current: ProjectView | null): ProjectSummary[] {
  if (current === null) return list;
  const doc = current.document;
  const durationMs = doc.tracks.reduce((longest, t) => Math.max(longest, t.source.durationMs), 0);
  return list.map((p) =>
    p.path === current.path && p.error === null
      ? { ...p, name: doc.name, trackCount: doc.tracks.length, durationMs, open: true }
      : p,
  );
}

/** Characters a file name cannot hold on every system the projects travel to. */
export function fileSafeName(name: string): string {
  return name.replace(/[<>:"/\\|?*]/g, "_");
}

/** The export's proposed path: the exports folder joined with "/" (never doubled), or the bare name. */
export function proposedExportPath(exportsDir: string, name: string, ext: string): string {
  const file = `${fileSafeName(name)}.${ext}`;
  if (exportsDir === "") return file;
  return exportsDir.endsWith("/") ? `${exportsDir}${file}` : `${exportsDir}/${file}`;
}

type Choice = "save" | "discard" | "cancel";

/** The last mix export queued from the page: its job and the file it writes. */
export interface ExportJob {
  id: number;
  dest: string;
}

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

/** The commands that answer a project's view. */
export type ViewCommand = CommandsAnswering<ProjectView>;

function callView<K extends ViewCommand>(cmd: K, ...args: CallArgs<K>): Promise<ProjectView> {
  return call(cmd, ...args) as Promise<ProjectView>;
}

// Numbers the requests whose answers may be dropped as stale; outside the state so it never re-renders.
let seq = 0;

async function messageBox(title: string, message: string, buttons: string[]): Promise<string | null> {
  return call("plugin:dialog|message", { title, message, kind: "warning", buttons });
}

export const useProject = create<ProjectState>()((set, get) => {
  // What belongs to the project that was open goes with it: its versions, its errors and its export.
  const leftBehind = { versions: null, error: null, exportError: null, exportJob: null } as const;

  function receive(view: ProjectView | null): void {
    const previous = get().current;
    const patch: Partial<ProjectState> = { current: view };
    if ((previous?.path ?? null) !== (view?.path ?? null)) {
      // A reload that finds no project keeps the error that says why.
      Object.assign(patch, view === null ? { versions: null } : leftBehind);
    }
    set(patch);
    if (!view) return;
    for (const track of view.document.tracks) {
      const key = peakKey(track.id, track.source.sha256);
      if (get().peaks.has(key) || view.missing.includes(track.id)) continue;
      set((s) => ({ peaks: new Map(s.peaks).set(key, new Uint8Array(0)) }));
      call("project_track_peaks", { trackId: track.id }).then(
        (bytes) => {
          const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes as ArrayBuffer | number[]);
          set((s) => ({ peaks: new Map(s.peaks).set(key, data) }));
        },
        () => {
          set((s) => {
            const next = new Map(s.peaks);
            next.delete(key);
            return { peaks: next };
          });
        },
      );
    }
  }

  async function reload(): Promise<void> {
    try {
      receive(await call("project_current"));
    } catch {
      // the state stays as it was; the error already shown says what failed
    }
  }

  async function mutate<K extends ViewCommand>(cmd: K, ...args: CallArgs<K>): Promise<void> {
    const mine = ++seq;
    try {
      const view = await callView(cmd, ...args);
      if (mine === seq) receive(view);
    } catch (e) {
      set({ error: toAppError(e) });
      await reload();
    }
  }

  /** Runs a command; a failure is stored (in `error`, or the field named) and answered as not ok. */
  async function guard<T>(
    run: () => Promise<T>,
    field: "error" | "exportError" = "error",
  ): Promise<{ ok: true; value: T } | { ok: false }> {
    try {
      return { ok: true, value: await run() };
    } catch (e) {
      set({ [field]: toAppError(e) });
      return { ok: false };
    }
  }

  async function leave(): Promise<Choice> {
    const view = get().current;
    if (!view || !view.dirty) return "discard";
    const saveLabel = translate("project.save");
    const dontSave = translate("project.dontSave");
    const answer = await guard(() =>
      messageBox(translate("project.unsavedTitle"), translate("project.unsavedPrompt", { name: view.document.name }), [
        saveLabel,
        dontSave,
        translate("common.cancel"),
      ]),
    );
    if (!answer.ok) return "cancel";
    if (answer.value === saveLabel || answer.value === "Yes") return "save";
    if (answer.value === dontSave || answer.value === "No") return "discard";
    return "cancel";
  }

  const store: ProjectState = {
    list: [],
    listLoaded: false,
    current: null,
    peaks: new Map(),
    versions: null,
    error: null,
    exportError: null,
    exportJob: null,

    async init() {
      if (!inShell) {
        set({ listLoaded: true });
        return;
      }
      try {
        await listen("projects:changed", () => void get().refreshList());
        await listen("project:state", (payload: Partial<ProjectView> | null) => {
          const current = get().current;
          if (!current || !payload || payload.path !== current.path) return;
          set({
            current: {
              ...current,
              autosavedAt: payload.autosavedAt ?? null,
              autosaveError: payload.autosaveError ?? null,
            },
          });
        });
      } catch {
        return;
      }
      await reload();
      await get().refreshList();
    },

    async refreshList() {
      const got = await guard(() => call("projects_list"));
      if (got.ok) set({ list: got.value, listLoaded: true });
    },

    async create(name) {
      if (!(await get().close())) return false;
      const got = await guard(() => call("project_create", { name: name.trim() }));
      if (!got.ok) return false;
      receive(got.value);
      return true;
    },

    async open(path) {
      if (get().current?.path === path) return true;
      if (!(await get().close())) return false;
      const got = await guard(() => call("project_open", { path }));
      if (!got.ok) return false;
      receive(got.value);
      return true;
    },

    async openFolder() {
      let picked: string | string[] | null;
      try {
        picked = await call("plugin:dialog|open", {
          title: translate("projects.openFolder"),
          directory: true,
          multiple: false,
        });
      } catch (e) {
        set({ error: toAppError(e) });
        return false;
      }
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return false;
      return get().open(path);
    },

    async openWith(cmd, ...args) {
      if (!(await get().close())) return false;
      const got = await guard(() => callView(cmd, ...args));
      if (!got.ok) return false;
      receive(got.value);
      return true;
    },

    async updateWith(cmd, ...args) {
      ++seq;
      const got = await guard(() => callView(cmd, ...args));
      if (!got.ok) return false;
      receive(got.value);
      return true;
    },

    async close() {
      const view = get().current;
      if (!view) return true;
      const choice = await leave();
      if (choice === "cancel") return false;
      if (choice === "save" && !(await get().save())) return false;
      // A clean project with a pending recovery keeps it: the user did not choose to throw it away.
      const after = get().current;
      const discard = choice === "discard" && !(after && !after.dirty && after.recoverable !== null);
      const got = await guard(() => call("project_close", { discard }));
      if (!got.ok) return false;
      set({ current: null, ...leftBehind });
      return true;
    },

    async confirmLeave() {
      const choice = await leave();
      if (choice === "cancel") return false;
      if (choice === "save") return get().save();
      return true;
    },

    apply(change, gesture) {
      const view = get().current;
      if (!view) return;
      const doc = structuredClone(view.document);
      change(doc);
      set({ current: { ...view, document: doc, dirty: true, canUndo: true } });
      void mutate("project_apply", { document: doc, gesture: gesture ?? null });
    },

    undo: () => mutate("project_undo"),
    redo: () => mutate("project_redo"),

    async save() {
      const got = await guard(() => call("project_save"));
      if (!got.ok) return false;
      receive(got.value);
      return true;
    },

    recover: (accept) => mutate("project_recover", { accept }),
    recoverTakes: (accept) => mutate("project_recover_takes", { accept }),
    addTracks: (fileIds) => mutate("project_add_tracks", { fileIds }),

    async relink(trackId) {
      const track = get().current?.document.tracks.find((t) => t.id === trackId);
      if (!track) return;
      let extensions: string[];
      try {
        extensions = await call("library_extensions");
      } catch {
        return;
      }
      const picked = await guard(() =>
        call("plugin:dialog|open", {
          title: translate("studio.relinkTitle", { name: track.name }),
          multiple: false,
          directory: false,
          filters: [{ name: translate("library.audioFiles"), extensions }],
        }),
      );
      if (!picked.ok || picked.value === null) return;
      const path = Array.isArray(picked.value) ? picked.value[0] : picked.value;
      if (!path) return;
      try {
        receive(await call("project_relink", { trackId, path, force: false }));
      } catch (e) {
        const error = toAppError(e);
        if (error.code !== "project.relinkMismatch") {
          set({ error });
          return;
        }
        const anyway = translate("studio.relinkAnyway");
        const answer = await guard(() =>
          messageBox(translate("studio.relink"), translate("studio.relinkMismatch", { name: track.name }), [
            anyway,
            translate("common.cancel"),
          ]),
        );
        if (answer.ok && (answer.value === anyway || answer.value === "Ok")) {
          await mutate("project_relink", { trackId, path, force: true });
        }
      }
    },

    async loadVersions() {
      const got = await guard(() => call("project_versions"));
      if (got.ok) set({ versions: got.value });
    },

    async createVersion(label) {
      const got = await guard(() => call("project_version_create", { label }));
      if (got.ok) set({ versions: got.value });
    },

    restoreVersion: (id) => mutate("project_version_restore", { id }),

    async rename(path, name) {
      const got = await guard(() => call("project_rename", { path, name: name.trim() }));
      if (got.ok && got.value && typeof got.value === "object" && "document" in got.value) receive(got.value);
    },

    async duplicate(path) {
      await guard(() => call("project_duplicate", { path }));
    },

    async exportArchive(project, withSources) {
      const filter = { name: translate("projects.archive"), extensions: ["zip"] };
      const dest = await guard(() =>
        call("plugin:dialog|save", {
          title: translate(withSources ? "projects.exportWithSources" : "projects.exportLight"),
          defaultPath: `${project.name}.zorvane.zip`,
          filters: [filter],
        }),
      );
      if (!dest.ok || !dest.value) return;
      const target = dest.value;
      await guard(() => call("project_export", { path: project.path, dest: target, withSources }));
    },

    async importArchive() {
      const picked = await guard(() =>
        call("plugin:dialog|open", {
          title: translate("projects.import"),
          multiple: false,
          directory: false,
          filters: [{ name: translate("projects.archive"), extensions: ["zip"] }],
        }),
      );
      if (!picked.ok || picked.value === null) return;
      const archive = Array.isArray(picked.value) ? picked.value[0] : picked.value;
      if (!archive) return;
      await guard(() => call("project_import", { archive }));
    },

    async renderAudio(format, rate, encode = null) {
      const view = get().current;
      if (!view) return false;
      const codec: Codec = encode?.codec ?? "wav";
      const ext = CODEC_EXT[codec];
      // The dialog that asked says why it was refused; the studio behind it does not say it again.
      const dest = await guard(
        () =>
          call("plugin:dialog|save", {
            title: translate("export.title"),
            defaultPath: proposedExportPath(useSettings.getState().settings.exportsDir, view.document.name, ext),
            filters: [
              { name: translate("export.files", { format: translate(`export.codec.${codec}`) }), extensions: [ext] },
            ],
          }),
        "exportError",
      );
      if (!dest.ok || !dest.value) return false;
      const target = dest.value;
      const queued = await guard(
        () => call("project_render", { path: view.path, dest: target, format, rate, encode: encode ?? null }),
        "exportError",
      );
      if (queued.ok) set({ exportJob: { id: queued.value, dest: target } });
      return queued.ok;
    },

    async encoder() {
      try {
        return ffmpegOf(await call("convert_view"));
      } catch {
        return null;
      }
    },

    async revealExport() {
      const job = get().exportJob;
      if (job) await guard(() => call("project_render_reveal", { id: job.id }));
    },

    dismissExport() {
      set({ exportJob: null });
    },

    async forget(path) {
      await guard(() => call("project_forget", { path }));
    },

    async ensureEngine(autoplay) {
      if (engineOnProject()) return true;
      const got = await guard(() => call("studio_load", { autoplay }));
      return got.ok;
    },

    clearError() {
      set({ error: null });
    },

    clearExportError() {
      set({ exportError: null });
    },
  };
  return store;
});

/** The project list as the pages show it (`liveList`), drawn again when the list or the open project change. */
export function useProjectList(): ProjectSummary[] {
  const list = useProject((s) => s.list);
  const current = useProject((s) => s.current);
  return useMemo(() => liveList(list, current), [list, current]);
}

/** The engine holds the open project, playing or not. */
export function engineOnProject(): boolean {
  const view = useProject.getState().current;
  return view !== null && usePlayer.getState().state.project === view.path;
}

// The engine plays the open project at its speed, so the interpolated head does too.
setPlaybackSpeed((state) => {
  const view = useProject.getState().current;
  const speed = view !== null && state.project === view.path ? view.document.speed : 1;
  return speed > 0 ? speed : 1;
});

/** The studio's play/pause: the engine's toggle when it holds the project, else load and play it. */
export function studioToggle(): void {
  if (engineOnProject()) usePlayer.getState().toggle();
  else void useProject.getState().ensureEngine(true);
}
