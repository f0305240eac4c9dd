// The service groups of a module's SDK: each operation checks its one permission first (a refusal does
// nothing else), then calls one command, drives a store, asks through a dialog first, or reads a store.
// Only the argument names, the defaults, the dialogs and a few orderings are added here.
import { i18n, translate } from "../i18n";
import { confirmBox } from "../core/dialog";
import { ffmpegOf } from "../core/ffmpeg";
import { formatBytes } from "../core/format";
import type { Bytes, CallArgs, CommandsAnswering } from "../core/commands";
import type { EventName } from "../core/events";
import { call } from "../core/ipc";
import { livePosition, type Looped, usePlayer } from "../stores/player";
import {
  engineOnProject,
  type ExportFormat,
  type ProjectDocument,
  useProject,
  type ViewCommand,
} from "../stores/project";
import {
  CONVERT_EXTENSIONS,
  exportsDir,
  type FileFilter,
  folderDialog,
  openManyDialog,
  openOneDialog,
  saveDialog,
} from "./dialogs";
import { subscribe } from "./events";

export interface Gate {
  /** A promise operation: refused, it answers a rejected promise and runs nothing. */
  allowed<A extends unknown[], R>(
    permission: string,
    operation: (...args: A) => Promise<R>,
  ): (...args: A) => Promise<R>;
  /** An operation that answers at once: refused, it throws. */
  sync<A extends unknown[], R>(permission: string, operation: (...args: A) => R): (...args: A) => R;
}

type Callback = (payload?: unknown) => void;
type Stem = string | null | undefined;

export interface ContentFile {
  id: number;
  sha256: string;
}

const LIBRARY_READ = "library.read";
const LIBRARY_WRITE = "library.write";
const ENGINE = "audio.engine";
const INPUT = "audio.input";
const CONVERT = "audio.convert";
const AI = "ai.run";
const PROJECT_WRITE = "project.write";
const EXPORT = "fs.export";

const NOT_OPEN = { code: "project.notOpen", params: {} };

const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "gif"];

/** Byte answers arrive as a buffer (or, from a plain channel, a list of numbers); modules get bytes. */
async function bytes<K extends CommandsAnswering<Bytes>>(cmd: K, ...args: CallArgs<K>): Promise<Uint8Array> {
  const raw: unknown = await call(cmd, ...args);
  if (raw instanceof Uint8Array) return raw;
  if (raw instanceof ArrayBuffer) return new Uint8Array(raw);
  if (ArrayBuffer.isView(raw)) return new Uint8Array(raw.buffer, raw.byteOffset, raw.byteLength);
  if (Array.isArray(raw)) return Uint8Array.from(raw as number[]);
  throw { code: "unknown", params: { detail: `${cmd}: no bytes in the answer` } };
}

const on = (event: EventName) => (callback: Callback) => subscribe(event, callback, false);
const onPayload = (event: EventName) => (callback: Callback) => subscribe(event, callback, true);

/**
 * A listening project found by its origin: updated in place when it is the open one (no save offer),
 * else opened, which first offers to save the open project.
 */
function openListening<K extends ViewCommand>(origin: string, cmd: K, ...args: CallArgs<K>): Promise<boolean> {
  const store = useProject.getState();
  const open = store.current;
  return open !== null && open.document.origin === origin
    ? store.updateWith(cmd, ...args)
    : store.openWith(cmd, ...args);
}

export function services({ allowed, sync }: Gate) {
  const karaoke = {
    analysis: allowed(LIBRARY_READ, (fileId: number) => call("karaoke_analysis", { fileId })),
    start: allowed(AI, (fileId: number, language: string) => call("karaoke_start", { fileId, language })),
    instrumental: allowed(AI, (fileId: number) => bytes("karaoke_instrumental", { fileId })),
    vocals: allowed(AI, (fileId: number) => bytes("karaoke_vocals", { fileId })),
    pickVideo: allowed(EXPORT, (defaultName: string) =>
      saveDialog(translate("export.videoTitle"), defaultName, [{ name: "MP4", extensions: ["mp4"] }]),
    ),
    render: allowed(EXPORT, (fileId: number, request: Record<string, unknown>) =>
      call("karaoke_render", { fileId, request }),
    ),
    reveal: allowed(EXPORT, async () => {
      await call("karaoke_reveal");
    }),
  };

  const library = {
    list: allowed(LIBRARY_READ, () => call("library_list")),
    analyze: allowed(LIBRARY_READ, (fileId: number) => call("library_analyze", { id: fileId })),
    setBpm: allowed(LIBRARY_READ, async (fileId: number, bpm: number | null) => {
      await call("library_set_bpm", { id: fileId, bpm });
    }),
    chords: allowed(LIBRARY_READ, (fileId: number) => call("library_chords", { id: fileId })),
    findChords: allowed(LIBRARY_READ, (fileId: number) => call("library_find_chords", { id: fileId })),
    stems: allowed(LIBRARY_READ, (fileId: number) => call("library_stems", { id: fileId })),
    notes: allowed(LIBRARY_READ, (fileId: number, stem?: Stem) =>
      call("library_notes", { id: fileId, stem: stem ?? null }),
    ),
    findNotes: allowed(LIBRARY_READ, (fileId: number, stem?: Stem) =>
      call("library_find_notes", { id: fileId, stem: stem ?? null }),
    ),
    music: allowed(LIBRARY_READ, (fileId: number) => call("library_music", { id: fileId })),
    analyzeMusic: allowed(LIBRARY_READ, (fileId: number) => call("library_analyze_music", { id: fileId })),
    peaks: allowed(LIBRARY_READ, (fileId: number, stem?: Stem) =>
      bytes("library_peaks", { id: fileId, stem: stem ?? null }),
    ),
    onChange: sync(LIBRARY_READ, on("library:changed")),
    history: allowed(LIBRARY_READ, (limit?: number) => call("library_history", { limit: limit ?? 200 })),
  };

  const libraryWrite = {
    edit: allowed(LIBRARY_WRITE, async (fileIds: number[], field: string, value: unknown) => {
      await call("library_edit", { ids: fileIds, field, value });
    }),
    tag: allowed(LIBRARY_WRITE, async (fileIds: number[], tag: string, add: boolean) => {
      await call("library_tag", { ids: fileIds, tag, add });
    }),
    chooseCover: allowed(LIBRARY_WRITE, async (fileIds: number[]) => {
      const image = await openOneDialog(translate("library.chooseCover"), [
        { name: translate("library.images"), extensions: IMAGE_EXTENSIONS },
      ]);
      if (image === null) return false;
      await call("library_set_cover", { ids: fileIds, image });
      return true;
    }),
    resetCover: allowed(LIBRARY_WRITE, async (fileIds: number[]) => {
      await call("library_set_cover", { ids: fileIds, image: null });
    }),
    reread: allowed(LIBRARY_WRITE, (fileIds: number[]) => call("library_reread", { ids: fileIds })),
    importFiles: allowed(LIBRARY_WRITE, async () => {
      const paths = await openManyDialog(translate("convert.pickFiles"), [
        { name: translate("convert.audioFiles"), extensions: CONVERT_EXTENSIONS },
      ]);
      if (paths.length === 0) return null;
      const job = await call("library_import", { paths });
      return { job, paths };
    }),
    // One after the other: the first failure stops the rest, and what was removed before it stays removed.
    remove: allowed(LIBRARY_WRITE, async (fileIds: number[]) => {
      for (const id of fileIds) await call("library_remove", { id });
    }),
  };

  const player = {
    load: allowed(ENGINE, async (fileId: number, autoplay?: boolean) => {
      await call("player_load", { id: fileId, autoplay: autoplay ?? true });
    }),
    play: allowed(ENGINE, async () => {
      await call("player_play");
    }),
    pause: allowed(ENGINE, async () => {
      await call("player_pause");
    }),
    // Shown at once; an engine refusal lands in the player store, never here.
    seek: allowed(ENGINE, async (seconds: number) => {
      usePlayer.getState().seek(seconds);
    }),
    position: sync(ENGINE, () => {
      const { state, receivedAt } = usePlayer.getState();
      return livePosition(state, receivedAt);
    }),
    useFileId: () => usePlayer((s) => s.state.fileId),
    usePlaying: () => usePlayer((s) => s.state.playing),
  };

  const metronome = {
    set: allowed(ENGINE, async (settings: unknown) => {
      await call("metronome_set", { settings });
    }),
    start: allowed(ENGINE, async (options?: { startPlayback?: boolean; stopAfterCountIn?: boolean }) => {
      await call("metronome_start", {
        startPlayback: options?.startPlayback ?? false,
        stopAfterCountIn: options?.stopAfterCountIn ?? false,
      });
    }),
    stop: allowed(ENGINE, async () => {
      await call("metronome_stop");
    }),
    useRunning: () => usePlayer((s) => s.state.metronomeRunning),
    useBeat: () => usePlayer((s) => s.state.metronome),
    useLoaded: () => usePlayer((s) => s.state.fileId !== null || s.state.project !== null),
  };

  const mic = {
    start: allowed(INPUT, () => call("mic_start")),
    stop: allowed(INPUT, async () => {
      await call("mic_stop");
    }),
    onFrame: sync(INPUT, onPayload("mic:frame")),
    onLost: sync(INPUT, on("mic:lost")),
  };

  const ai = {
    hardware: allowed(AI, () => call("hardware_profile")),
    runtime: allowed(AI, () => call("ai_runtime")),
    models: allowed(AI, () => call("ai_models")),
    installModel: allowed(AI, (id: string) => call("ai_model_install", { id })),
    separations: allowed(AI, () => call("ai_separations")),
    separate: allowed(AI, (fileId: number, model: string, preset?: string) =>
      call("ai_separate", { fileId, model, preset: preset ?? "auto" }),
    ),
    plan: allowed(AI, (fileId: number, model: string, preset?: string) =>
      call("ai_separation_plan", { fileId, model, preset: preset ?? "auto" }),
    ),
    onChange: sync(AI, on("ai:changed")),
  };

  const project = {
    useCurrent: () => useProject((s) => s.current),
    openSeparation: allowed(PROJECT_WRITE, (dir: string, name: string, names: Record<string, string>) =>
      useProject.getState().openWith("ai_separation_project", { dir, name, names }),
    ),
    openFor: allowed(PROJECT_WRITE, (origin: string, name: string, fileIds: number[]) =>
      useProject.getState().openWith("project_open_origin", { origin, name, fileIds }),
    ),
    apply: sync(PROJECT_WRITE, (change: (doc: ProjectDocument) => void, gesture?: string) => {
      useProject.getState().apply(change, gesture);
    }),
    // Loop, then position, then play: the engine must know where to start before it starts.
    play: allowed(PROJECT_WRITE, async (from?: number, loop?: Looped | null) => {
      if (!engineOnProject() && !(await useProject.getState().ensureEngine(false))) return;
      const store = usePlayer.getState();
      if (loop !== undefined) store.setLoop(loop);
      if (from !== undefined) store.seek(from);
      if (!usePlayer.getState().state.playing) await call("player_play");
    }),
    pause: allowed(PROJECT_WRITE, async () => {
      await call("player_pause");
    }),
    usePlaying: () => {
      const path = useProject((s) => s.current?.path ?? null);
      return usePlayer((s) => s.state.playing && path !== null && s.state.project === path);
    },
    exportTracks: allowed(EXPORT, async (format: ExportFormat, rate: number) => {
      const view = useProject.getState().current;
      if (view === null) throw NOT_OPEN;
      const dest = await folderDialog(translate("export.tracksFolder"));
      if (dest === null) return null;
      return call("project_render_tracks", { path: view.path, dest, format, rate });
    }),
  };

  const recorder = {
    devices: allowed(INPUT, async () => (await call("audio_devices")).inputs),
    open: allowed(INPUT, (device?: string | null) => call("recorder_open", { device: device ?? null })),
    close: allowed(INPUT, async () => {
      await call("recorder_close");
    }),
    monitor: allowed(INPUT, (tracks: unknown[], gainDb: number) => call("recorder_monitor", { tracks, gainDb })),
    start: allowed(PROJECT_WRITE, async (tracks: unknown[], offsetMs: number, click: unknown) => {
      await call("recorder_start", { tracks, offsetMs, click });
    }),
    stop: allowed(PROJECT_WRITE, async () => {
      await useProject.getState().updateWith("recorder_stop", {});
    }),
    onLevels: sync(INPUT, onPayload("recorder:levels")),
    onLost: sync(INPUT, on("recorder:lost")),
  };

  const loops = {
    report: allowed(LIBRARY_READ, (fileId: number, stem?: Stem) =>
      call("loops_report", { fileId, stem: stem ?? null }),
    ),
    peaks: allowed(LIBRARY_READ, (fileId: number, stem?: Stem) => bytes("loops_peaks", { fileId, stem: stem ?? null })),
    analyze: allowed(LIBRARY_READ, (fileId: number, stem?: Stem) =>
      call("loops_analyze", { fileId, stem: stem ?? null }),
    ),
    pickFolder: allowed(EXPORT, (start?: string | null) => folderDialog(translate("export.loopsFolder"), start)),
    exportsDir: () => exportsDir(),
    export: allowed(EXPORT, (fileId: number, stem: Stem, options: unknown) =>
      call("loops_export", { fileId, stem: stem ?? null, options }),
    ),
    reveal: allowed(EXPORT, async () => {
      await call("loops_reveal");
    }),
    open: allowed(PROJECT_WRITE, (file: ContentFile, name: string, names: Record<string, string>) =>
      openListening(`tessor-slicer:${file.sha256}`, "loops_project", { fileId: file.id, name, names }),
    ),
    onChange: on("loops:changed"),
  };

  const master = {
    useMeter: () => usePlayer((s) => s.state.meter),
    useSampleRate: () => usePlayer((s) => s.state.sampleRate),
    measure: allowed(PROJECT_WRITE, async (target?: number | null) => {
      const view = useProject.getState().current;
      if (view === null) throw NOT_OPEN;
      return call("master_measure", { path: view.path, target: target ?? null });
    }),
    loudness: () => call("master_loudness"),
    onChange: on("master:changed"),
  };

  const repair = {
    start: allowed(PROJECT_WRITE, (fileId: number, settings: unknown) => call("repair_start", { fileId, settings })),
    result: allowed(LIBRARY_READ, (fileId: number) => call("repair_result", { fileId })),
    open: allowed(PROJECT_WRITE, (file: ContentFile, name: string, names: Record<string, string>) =>
      openListening(`sendra-mend:${file.sha256}`, "repair_project", { fileId: file.id, name, names }),
    ),
    onChange: on("repair:changed"),
  };

  const playlist = {
    loudness: allowed(LIBRARY_READ, (fileIds: number[]) => call("playlist_loudness", { fileIds })),
    measure: allowed(LIBRARY_READ, (fileIds: number[]) => call("playlist_measure", { fileIds })),
    render: allowed(PROJECT_WRITE, (plan: unknown) => call("playlist_render", { plan })),
    latest: allowed(LIBRARY_READ, (id: string) => call("playlist_latest", { id })),
    // The answer says which files stayed because a project's track names them.
    forget: allowed(PROJECT_WRITE, (id: string) => call("playlist_forget", { id })),
    open: allowed(PROJECT_WRITE, (id: string, name: string, track: string) =>
      openListening(`rondel-mix:${id}`, "playlist_project", { id, name, track }),
    ),
    onChange: on("playlist:changed"),
  };

  const files = {
    exportStems: allowed(EXPORT, async (dir: string, names: Record<string, string>) => {
      const dest = await folderDialog(translate("export.stemsTitle"));
      if (dest === null) return null;
      return call("ai_export_stems", { dir, dest, names });
    }),
    saveText: allowed(EXPORT, async (content: string, defaultName: string, filter: FileFilter) => {
      const path = await saveDialog(translate("export.textTitle"), defaultName, [filter]);
      if (path === null) return null;
      await call("file_save_text", { path, content });
      return path;
    }),
    saveMidi: allowed(EXPORT, async (data: ArrayLike<number>, defaultName: string, filter: FileFilter) => {
      const path = await saveDialog(translate("export.midiTitle"), defaultName, [filter]);
      if (path === null) return null;
      await call("file_save_midi", { path, bytes: Array.from(data, (b) => b & 0xff) });
      return path;
    }),
  };

  const convert = {
    view: allowed(CONVERT, () => call("convert_view")),
    installFfmpeg: allowed(CONVERT, () => call("convert_ffmpeg_install")),
    removeFfmpeg: allowed(CONVERT, async (sizeBytes: number) => {
      // The system's ffmpeg is not ZORVANE's to remove: refused before any question.
      const ffmpeg = ffmpegOf(await call("convert_view"));
      if (ffmpeg?.system)
        throw { code: "convert.systemFfmpeg", params: { path: ffmpeg.path, version: ffmpeg.version } };
      const confirmed = await confirmBox({
        title: translate("convert.removeTitle"),
        message: translate("convert.removeConfirm", { size: formatBytes(sizeBytes, i18n.language) }),
        confirm: translate("convert.remove"),
        cancel: translate("common.cancel"),
      });
      if (!confirmed) return null;
      return call("convert_ffmpeg_remove");
    }),
    pickFiles: allowed(CONVERT, () =>
      openManyDialog(translate("convert.pickFiles"), [
        { name: translate("convert.audioFiles"), extensions: CONVERT_EXTENSIONS },
        { name: translate("convert.allFiles"), extensions: ["*"] },
      ]),
    ),
    pickFolder: allowed(CONVERT, (start?: string | null) => folderDialog(translate("convert.pickFolder"), start)),
    exportsDir: sync(CONVERT, () => exportsDir()),
    start: allowed(CONVERT, (request: unknown) => call("convert_start", { request })),
    reveal: allowed(CONVERT, async (path: string) => {
      await call("convert_reveal", { path });
    }),
    onChange: sync(CONVERT, on("convert:changed")),
  };

  return {
    karaoke,
    library,
    libraryWrite,
    player,
    metronome,
    mic,
    ai,
    project,
    recorder,
    loops,
    master,
    repair,
    playlist,
    files,
    convert,
  };
}
