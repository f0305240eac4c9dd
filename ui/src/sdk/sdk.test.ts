import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, test, vi } from "vitest";
import { usePlayer } from "../stores/player";
import { useProject } from "../stores/project";
import { useSettings } from "../stores/settings";
import { type FakeShell, type Handler, installShell, settle } from "../test/fakeShell";
import { moduleView } from "../test/modules";
import { playerState, projectView, settingsRecord } from "../test/records";
import { type Message, tMessage } from "../core/messages";
import { CONVERT_EXTENSIONS } from "./dialogs";
import { createSdk, type ZorvaneSdk } from "./sdk";

const ALL = [
  "audio.input",
  "audio.engine",
  "audio.convert",
  "library.read",
  "library.write",
  "project.read",
  "project.write",
  "ai.run",
  "fs.export",
];

const refusal = (permission: string) => ({ code: "modules.permissionDenied", params: { permission } });

function sdkFor(permissions: string[], id = "essai") {
  return createSdk(moduleView(id, { permissions }), vi.fn(), vi.fn());
}

let shell: FakeShell;

function start(handlers: Record<string, Handler> = {}, exportsDir = "/home/ana/Exports"): FakeShell {
  shell = installShell(handlers);
  useSettings.setState({ settings: settingsRecord({ exportsDir }) });
  useProject.setState({ current: null, error: null });
  usePlayer.setState({ state: playerState(), error: null });
  return shell;
}

const cmds = () => shell.calls.map((c) => c.cmd);

beforeEach(() => {
  start();
});

describe("permissions", () => {
  test("without library.read, list rejects with the refusal and sends nothing; onChange throws it", async () => {
    const sdk = sdkFor(["project.read"]);
    await expect(sdk.library.list()).rejects.toEqual(refusal("library.read"));
    expect(() => sdk.library.onChange(() => undefined)).toThrow();
    let thrown: unknown;
    try {
      sdk.library.onChange(() => undefined);
    } catch (e) {
      thrown = e;
    }
    expect(thrown).toEqual(refusal("library.read"));
    await settle();
    expect(shell.calls).toEqual([]);
    expect(shell.listeners("library:changed")).toBe(0);
  });

  // Each operation with every permission but its own: refused, and neither a command nor a dialog leaves.
  type Op = [string, string, (sdk: ZorvaneSdk) => unknown, "promise" | "sync"];
  const gated: Op[] = [
    ["karaoke.analysis", "library.read", (s) => s.karaoke.analysis(1), "promise"],
    ["karaoke.start", "ai.run", (s) => s.karaoke.start(1, ""), "promise"],
    ["karaoke.vocals", "ai.run", (s) => s.karaoke.vocals(1), "promise"],
    ["karaoke.pickVideo", "fs.export", (s) => s.karaoke.pickVideo("a.mp4"), "promise"],
    ["karaoke.render", "fs.export", (s) => s.karaoke.render(1, {}), "promise"],
    ["library.setBpm", "library.read", (s) => s.library.setBpm(1, 120), "promise"],
    ["library.peaks", "library.read", (s) => s.library.peaks(1), "promise"],
    ["libraryWrite.edit", "library.write", (s) => s.libraryWrite.edit([1], "title", "x"), "promise"],
    ["libraryWrite.importFiles", "library.write", (s) => s.libraryWrite.importFiles(), "promise"],
    ["libraryWrite.remove", "library.write", (s) => s.libraryWrite.remove([1]), "promise"],
    ["player.load", "audio.engine", (s) => s.player.load(1), "promise"],
    ["player.seek", "audio.engine", (s) => s.player.seek(3), "promise"],
    ["player.position", "audio.engine", (s) => s.player.position(), "sync"],
    ["metronome.start", "audio.engine", (s) => s.metronome.start(), "promise"],
    ["mic.start", "audio.input", (s) => s.mic.start(), "promise"],
    ["mic.onFrame", "audio.input", (s) => s.mic.onFrame(() => undefined), "sync"],
    ["ai.models", "ai.run", (s) => s.ai.models(), "promise"],
    ["ai.onChange", "ai.run", (s) => s.ai.onChange(() => undefined), "sync"],
    ["project.openFor", "project.write", (s) => s.project.openFor("essai:a", "A", [1]), "promise"],
    ["project.apply", "project.write", (s) => s.project.apply(() => undefined), "sync"],
    ["project.play", "project.write", (s) => s.project.play(), "promise"],
    ["project.exportTracks", "fs.export", (s) => s.project.exportTracks("pcm16", 48000), "promise"],
    ["recorder.open", "audio.input", (s) => s.recorder.open(), "promise"],
    ["recorder.start", "project.write", (s) => s.recorder.start([], 0, {}), "promise"],
    ["recorder.stop", "project.write", (s) => s.recorder.stop(), "promise"],
    ["recorder.onLevels", "audio.input", (s) => s.recorder.onLevels(() => undefined), "sync"],
    ["loops.report", "library.read", (s) => s.loops.report(1, null), "promise"],
    ["loops.pickFolder", "fs.export", (s) => s.loops.pickFolder(), "promise"],
    ["loops.open", "project.write", (s) => s.loops.open({ id: 1, sha256: "h" }, "L", {}), "promise"],
    ["master.measure", "project.write", (s) => s.master.measure(), "promise"],
    ["repair.result", "library.read", (s) => s.repair.result(1), "promise"],
    ["repair.start", "project.write", (s) => s.repair.start(1, {}), "promise"],
    ["playlist.measure", "library.read", (s) => s.playlist.measure([1]), "promise"],
    ["playlist.forget", "project.write", (s) => s.playlist.forget("p"), "promise"],
    [
      "files.saveText",
      "fs.export",
      (s) => s.files.saveText("x", "a.txt", { name: "Texte", extensions: ["txt"] }),
      "promise",
    ],
    ["convert.removeFfmpeg", "audio.convert", (s) => s.convert.removeFfmpeg(10), "promise"],
    ["convert.pickFiles", "audio.convert", (s) => s.convert.pickFiles(), "promise"],
    ["convert.exportsDir", "audio.convert", (s) => s.convert.exportsDir(), "sync"],
    ["convert.onChange", "audio.convert", (s) => s.convert.onChange(() => undefined), "sync"],
  ];

  test.each(gated)("%s needs %s", async (_, permission, run, kind) => {
    useProject.setState({ current: projectView() });
    const sdk = sdkFor(ALL.filter((p) => p !== permission));
    if (kind === "sync") {
      let thrown: unknown;
      try {
        run(sdk);
      } catch (e) {
        thrown = e;
      }
      expect(thrown).toEqual(refusal(permission));
    } else {
      await expect(run(sdk)).rejects.toEqual(refusal(permission));
    }
    await settle();
    expect(shell.calls).toEqual([]);
    expect(useProject.getState().current).toEqual(projectView());
  });

  test("project.read alone unlocks no operation, yet the open project reads through the hook", async () => {
    useProject.setState({ current: projectView() });
    const sdk = sdkFor(["project.read"]);
    for (const [, , run, kind] of gated) {
      if (kind === "promise") await expect(run(sdk)).rejects.toMatchObject({ code: "modules.permissionDenied" });
      else expect(() => run(sdk)).toThrow();
    }
    const { result } = renderHook(() => sdk.project.useCurrent());
    expect(result.current?.path).toBe("/p/Séance.zorvane");
    act(() => useProject.setState({ current: null }));
    expect(result.current).toBeNull();
    expect(shell.calls).toEqual([]);
  });

  test("the free members work for a module without any permission", async () => {
    start({ loops_report: () => null, master_loudness: () => ({ integrated: -14 }) }, "/home/ana/Exports");
    const sdk = sdkFor([]);
    expect(sdk.loops.exportsDir()).toBe("/home/ana/Exports");
    await expect(sdk.master.loudness()).resolves.toEqual({ integrated: -14 });
    const off = [
      sdk.loops.onChange(vi.fn()),
      sdk.master.onChange(vi.fn()),
      sdk.repair.onChange(vi.fn()),
      sdk.playlist.onChange(vi.fn()),
    ];
    await settle();
    expect(
      ["loops:changed", "master:changed", "repair:changed", "playlist:changed"].map((e) => shell.listeners(e)),
    ).toEqual([1, 1, 1, 1]);
    off.forEach((f) => f());
  });
});

describe("commands on the wire", () => {
  test.each<[string, (sdk: ZorvaneSdk) => Promise<unknown>, string, Record<string, unknown> | undefined]>([
    ["library.peaks without a stem", (s) => s.library.peaks(4), "library_peaks", { id: 4, stem: null }],
    ["library.peaks of a stem", (s) => s.library.peaks(4, "vocals"), "library_peaks", { id: 4, stem: "vocals" }],
    ["library.history without a limit", (s) => s.library.history(), "library_history", { limit: 200 }],
    ["library.history with a limit", (s) => s.library.history(5), "library_history", { limit: 5 }],
    ["player.load without autoplay", (s) => s.player.load(7), "player_load", { id: 7, autoplay: true }],
    ["player.load paused", (s) => s.player.load(7, false), "player_load", { id: 7, autoplay: false }],
    [
      "metronome.start without options",
      (s) => s.metronome.start(),
      "metronome_start",
      { startPlayback: false, stopAfterCountIn: false },
    ],
    [
      "metronome.start with a count-in",
      (s) => s.metronome.start({ startPlayback: true }),
      "metronome_start",
      { startPlayback: true, stopAfterCountIn: false },
    ],
    [
      "ai.separate without a preset",
      (s) => s.ai.separate(3, "htdemucs"),
      "ai_separate",
      { fileId: 3, model: "htdemucs", preset: "auto" },
    ],
    ["recorder.open without a device", (s) => s.recorder.open(), "recorder_open", { device: null }],
    [
      "master.measure without a target",
      (s) => s.master.measure(),
      "master_measure",
      { path: "/p/Séance.zorvane", target: null },
    ],
    [
      "master.measure with a target",
      (s) => s.master.measure(-14),
      "master_measure",
      { path: "/p/Séance.zorvane", target: -14 },
    ],
    [
      "libraryWrite.edit",
      (s) => s.libraryWrite.edit([1, 2], "year", null),
      "library_edit",
      { ids: [1, 2], field: "year", value: null },
    ],
    ["libraryWrite.resetCover", (s) => s.libraryWrite.resetCover([1]), "library_set_cover", { ids: [1], image: null }],
    ["karaoke.start", (s) => s.karaoke.start(2, ""), "karaoke_start", { fileId: 2, language: "" }],
    ["loops.analyze of the file", (s) => s.loops.analyze(2), "loops_analyze", { fileId: 2, stem: null }],
    ["playlist.latest", (s) => s.playlist.latest("p1"), "playlist_latest", { id: "p1" }],
    ["storage.get", (s) => s.storage.get("k"), "module_data_get", { module: "essai", key: "k" }],
  ])("%s", async (_, run, cmd, args) => {
    start({ [cmd]: () => (cmd.endsWith("peaks") ? [1, 2] : null) });
    useProject.setState({ current: projectView() });
    await run(sdkFor(ALL));
    expect(shell.calls).toEqual([args === undefined ? { cmd } : { cmd, args }]);
  });

  test("byte answers come back as bytes; MIDI bytes leave as a list of numbers", async () => {
    start({
      library_peaks: () => new Uint8Array([0, 128, 255]).buffer,
      "plugin:dialog|save": () => "/home/ana/Exports/air.mid",
      file_save_midi: () => null,
    });
    const sdk = sdkFor(ALL);
    expect(Array.from(await sdk.library.peaks(1))).toEqual([0, 128, 255]);
    const path = await sdk.files.saveMidi(new Uint8Array([0x4d, 0x54, 0xff]), "air.mid", {
      name: "MIDI",
      extensions: ["mid"],
    });
    expect(path).toBe("/home/ana/Exports/air.mid");
    expect(shell.calls.at(-1)).toEqual({
      cmd: "file_save_midi",
      args: { path: "/home/ana/Exports/air.mid", bytes: [0x4d, 0x54, 0xff] },
    });
  });

  test("libraryWrite.remove goes one by one and stops at the first failure", async () => {
    const failure = { code: "library.notFound", params: { id: "2" } };
    start({
      library_remove: (args) => {
        if (args?.id === 2) throw failure;
        return null;
      },
    });
    const sdk = sdkFor(["library.write"]);
    await expect(sdk.libraryWrite.remove([1, 2, 3])).rejects.toEqual(failure);
    expect(shell.calls).toEqual([
      { cmd: "library_remove", args: { id: 1 } },
      { cmd: "library_remove", args: { id: 2 } },
    ]);
    await expect(sdk.libraryWrite.remove([])).resolves.toBeUndefined();
    expect(shell.calls).toHaveLength(2);
  });

  test("a command's failure reaches the module unchanged", async () => {
    const busy = { code: "ai.busy", params: {} };
    start({
      ai_separate: () => {
        throw busy;
      },
    });
    await expect(sdkFor(["ai.run"]).ai.separate(1, "htdemucs")).rejects.toEqual(busy);
  });
});

describe("dialogs", () => {
  test("cancelled: importFiles null, chooseCover false, pickFiles [], saveText null; no command follows", async () => {
    start({ "plugin:dialog|open": () => null, "plugin:dialog|save": () => null });
    const sdk = sdkFor(ALL);
    await expect(sdk.libraryWrite.importFiles()).resolves.toBeNull();
    await expect(sdk.libraryWrite.chooseCover([1])).resolves.toBe(false);
    await expect(sdk.convert.pickFiles()).resolves.toEqual([]);
    await expect(
      sdk.files.saveText("C G Am F", "grille.txt", { name: "Texte", extensions: ["txt"] }),
    ).resolves.toBeNull();
    await expect(sdk.files.exportStems("/sep/1", { vocals: "voix.wav" })).resolves.toBeNull();
    await expect(sdk.karaoke.pickVideo("chanson.mp4")).resolves.toBeNull();
    expect(cmds().every((c) => c.startsWith("plugin:dialog|"))).toBe(true);
  });

  test("one chosen file imports that path; the pickers list the 28 extensions", async () => {
    start({ "plugin:dialog|open": () => "/musique/a.flac", library_import: () => 12 });
    const sdk = sdkFor(ALL);
    await expect(sdk.libraryWrite.importFiles()).resolves.toEqual({ job: 12, paths: ["/musique/a.flac"] });
    expect(shell.calls[0].args).toMatchObject({
      title: "Fichiers audio à convertir",
      multiple: true,
      filters: [{ name: "Fichiers audio", extensions: CONVERT_EXTENSIONS }],
    });
    expect(CONVERT_EXTENSIONS).toHaveLength(28);
    expect(shell.calls[1]).toEqual({ cmd: "library_import", args: { paths: ["/musique/a.flac"] } });
    await sdk.convert.pickFiles();
    expect((shell.calls[2].args?.filters as unknown[])[1]).toEqual({ name: "Tous les fichiers", extensions: ["*"] });
  });

  test.each([
    ["/home/ana/Exports", "chanson.mp4", "/home/ana/Exports/chanson.mp4"],
    ["/home/ana/Exports/", "chanson.mp4", "/home/ana/Exports/chanson.mp4"],
    ["", "chanson.mp4", "chanson.mp4"],
  ])("a save dialog with the exports folder %j proposes %s as %s", async (dir, name, proposed) => {
    start({ "plugin:dialog|save": () => null }, dir);
    await sdkFor(["fs.export"]).karaoke.pickVideo(name);
    expect(shell.calls[0]).toEqual({
      cmd: "plugin:dialog|save",
      args: {
        title: "Enregistrer la vidéo karaoké",
        defaultPath: proposed,
        filters: [{ name: "MP4", extensions: ["mp4"] }],
      },
    });
  });

  test.each([
    ["an empty start opens on the exports folder", "", "/home/ana/Exports", "/home/ana/Exports"],
    ["a start folder opens there", "/home/ana/Boucles", "/home/ana/Exports", "/home/ana/Boucles"],
    ["nothing set lets the shell choose", undefined, "", undefined],
  ])("loops.pickFolder: %s", async (_, from, dir, opened) => {
    start({ "plugin:dialog|open": () => ["/choisi"] }, dir);
    await expect(sdkFor(["fs.export"]).loops.pickFolder(from)).resolves.toBe("/choisi");
    expect(shell.calls[0].args?.defaultPath).toBe(opened);
    expect(shell.calls[0].args).toMatchObject({ title: "Dossier des boucles et des samples", directory: true });
  });

  test("exportTracks with no open project rejects before any dialog; with one it exports into the chosen folder", async () => {
    start({ "plugin:dialog|open": () => "/home/ana/Pistes", project_render_tracks: () => 31 });
    const sdk = sdkFor(["fs.export"]);
    await expect(sdk.project.exportTracks("pcm24", 48000)).rejects.toEqual({ code: "project.notOpen", params: {} });
    expect(shell.calls).toEqual([]);
    useProject.setState({ current: projectView() });
    await expect(sdk.project.exportTracks("pcm24", 48000)).resolves.toBe(31);
    expect(shell.calls[0].args).toMatchObject({
      title: "Dossier des pistes exportées",
      defaultPath: "/home/ana/Exports",
    });
    expect(shell.calls[1]).toEqual({
      cmd: "project_render_tracks",
      args: { path: "/p/Séance.zorvane", dest: "/home/ana/Pistes", format: "pcm24", rate: 48000 },
    });
  });

  const downloaded = { version: "7.1", installedAt: 1, sizeBytes: 81596952, system: false };
  const system = { version: "5.1.6-0+deb12u1", path: "/usr/bin/ffmpeg", system: true };
  const convertView = (ffmpeg: unknown) => () => ({ ffmpeg, downloadBytes: 1, unavailable: null, items: [] });

  test("removeFfmpeg asks with the size in French; declined sends nothing, confirmed removes", async () => {
    let answer: string | null = "Annuler";
    start({
      convert_view: convertView(downloaded),
      "plugin:dialog|message": () => answer,
      convert_ffmpeg_remove: () => ({ ffmpeg: null }),
    });
    const sdk = sdkFor(["audio.convert"]);
    await expect(sdk.convert.removeFfmpeg(81596952)).resolves.toBeNull();
    expect(shell.calls).toEqual([
      { cmd: "convert_view" },
      {
        cmd: "plugin:dialog|message",
        args: {
          title: "Talvex Press",
          message: "Supprimer FFmpeg (77,8 Mo) ? Il faudra le télécharger à nouveau pour convertir des fichiers.",
          kind: "warning",
          buttons: ["Supprimer FFmpeg", "Annuler"],
        },
      },
    ]);
    answer = "Supprimer FFmpeg";
    await expect(sdk.convert.removeFfmpeg(81596952)).resolves.toEqual({ ffmpeg: null });
    expect(cmds().at(-1)).toBe("convert_ffmpeg_remove");
  });

  test("removeFfmpeg refuses the system's ffmpeg in French, with no question and no removal", async () => {
    start({ convert_view: convertView(system), "plugin:dialog|message": () => "Supprimer FFmpeg" });
    const refused = sdkFor(["audio.convert"]).convert.removeFfmpeg(0);
    await expect(refused).rejects.toEqual({
      code: "convert.systemFfmpeg",
      params: { path: "/usr/bin/ffmpeg", version: "5.1.6-0+deb12u1" },
    });
    expect(cmds()).toEqual(["convert_view"]);
    const error = (await refused.catch((e: unknown) => e)) as Message;
    expect(tMessage(error)).toBe(
      "Le ffmpeg utilisé est celui du système (/usr/bin/ffmpeg) : ZORVANE ne le supprime pas. Il se désinstalle avec les autres logiciels de l'ordinateur.",
    );
  });

  test("playlist.forget answers the files a project's track kept in place", async () => {
    const kept = { kept: ["/d/playlists/p/1000/mix.wav"] };
    start({ playlist_forget: () => kept });
    await expect(sdkFor(["project.write"]).playlist.forget("p")).resolves.toEqual(kept);
    expect(shell.calls).toEqual([{ cmd: "playlist_forget", args: { id: "p" } }]);
  });

  test("convert.exportsDir throws without audio.convert and reads the folder with it", () => {
    expect(() => sdkFor(["fs.export"]).convert.exportsDir()).toThrow();
    expect(sdkFor(["audio.convert"]).convert.exportsDir()).toBe("/home/ana/Exports");
  });
});

describe("listening projects", () => {
  const withOrigin = (origin: string | null, dirty = false) => {
    const v = projectView([], { dirty });
    return { ...v, document: { ...v.document, origin } };
  };

  test("loops.open on the open project's origin updates it in place, with no save prompt", async () => {
    start({ loops_project: () => withOrigin("tessor-slicer:h1") });
    useProject.setState({ current: withOrigin("tessor-slicer:h1", true) });
    const sdk = sdkFor(["project.write"]);
    await expect(sdk.loops.open({ id: 5, sha256: "h1" }, "Boucles", { original: "Original" })).resolves.toBe(true);
    expect(shell.calls).toEqual([
      { cmd: "loops_project", args: { fileId: 5, name: "Boucles", names: { original: "Original" } } },
    ]);
  });

  test("loops.open with another unsaved project asks first; a cancel resolves false with no command", async () => {
    start({ "plugin:dialog|message": () => "Annuler", loops_project: () => withOrigin("tessor-slicer:h1") });
    useProject.setState({ current: withOrigin(null, true) });
    await expect(sdkFor(["project.write"]).loops.open({ id: 5, sha256: "h1" }, "Boucles", {})).resolves.toBe(false);
    expect(cmds()).toEqual(["plugin:dialog|message"]);
  });

  test("repair.open and playlist.open find their projects by their own origins", async () => {
    start({ repair_project: () => withOrigin("sendra-mend:h2"), playlist_project: () => withOrigin("rondel-mix:p9") });
    const sdk = sdkFor(["project.write"]);
    useProject.setState({ current: withOrigin("sendra-mend:h2", true) });
    await sdk.repair.open({ id: 1, sha256: "h2" }, "Réparation", {});
    useProject.setState({ current: withOrigin("rondel-mix:p9", true) });
    await sdk.playlist.open("p9", "Soirée", "Mix");
    expect(cmds()).toEqual(["repair_project", "playlist_project"]);
  });

  test("a failed opening resolves false and leaves its error in the project store", async () => {
    start({
      project_open_origin: () => {
        throw { code: "project.invalid", params: { detail: "name" } };
      },
    });
    await expect(sdkFor(["project.write"]).project.openFor("essai:a", "", [1])).resolves.toBe(false);
    expect(useProject.getState().error).toEqual({ code: "project.invalid", params: { detail: "name" } });
  });
});

describe("project.play", () => {
  test("loaded, not playing: loop, then position, then play", async () => {
    start({ player_loop: () => null, player_seek: () => null, player_play: () => null });
    useProject.setState({ current: projectView() });
    usePlayer.setState({ state: playerState({ project: "/p/Séance.zorvane", playing: false }) });
    await sdkFor(["project.write"]).project.play(12, [10, 20]);
    expect(shell.calls).toEqual([
      { cmd: "player_loop", args: { looped: [10, 20] } },
      { cmd: "player_seek", args: { seconds: 12 } },
      { cmd: "player_play" },
    ]);
  });

  test("no position and a null loop: the loop is cleared, nothing seeks, then it plays", async () => {
    start({ player_loop: () => null, player_play: () => null });
    useProject.setState({ current: projectView() });
    usePlayer.setState({ state: playerState({ project: "/p/Séance.zorvane" }) });
    await sdkFor(["project.write"]).project.play(undefined, null);
    expect(shell.calls).toEqual([{ cmd: "player_loop", args: { looped: null } }, { cmd: "player_play" }]);
  });

  test("the engine elsewhere loads the project without playing first; already playing sends nothing", async () => {
    start({ studio_load: () => null, player_play: () => null });
    useProject.setState({ current: projectView() });
    usePlayer.setState({ state: playerState({ fileId: 3, playing: true }) });
    await sdkFor(["project.write"]).project.play();
    expect(shell.calls[0]).toEqual({ cmd: "studio_load", args: { autoplay: false } });
    shell.calls.length = 0;
    usePlayer.setState({ state: playerState({ project: "/p/Séance.zorvane", playing: true }) });
    await sdkFor(["project.write"]).project.play();
    expect(shell.calls).toEqual([]);
  });

  test("a failed load ends it quietly, its error in the project store; a refused play rejects", async () => {
    const refused = { code: "audio.engineStopped", params: {} };
    start({
      studio_load: () => {
        throw { code: "project.nothingToPlay", params: {} };
      },
      player_play: () => {
        throw refused;
      },
    });
    useProject.setState({ current: projectView() });
    await expect(sdkFor(["project.write"]).project.play(3)).resolves.toBeUndefined();
    expect(cmds()).toEqual(["studio_load"]);
    expect(useProject.getState().error?.code).toBe("project.nothingToPlay");
    usePlayer.setState({ state: playerState({ project: "/p/Séance.zorvane" }) });
    await expect(sdkFor(["project.write"]).project.play()).rejects.toEqual(refused);
  });
});

describe("storage", () => {
  test.each<[string, unknown, string | null]>([
    ["null", null, null],
    ["undefined", undefined, null],
    ["0", 0, "0"],
    ["an object", { a: [1, "é"] }, '{"a":[1,"é"]}'],
    ["a text", "oui", '"oui"'],
  ])("set with %s sends its JSON text", async (_, value, sent) => {
    start({ module_data_set: () => null });
    await sdkFor([]).storage.set("k", value);
    expect(shell.calls).toEqual([{ cmd: "module_data_set", args: { module: "essai", key: "k", value: sent } }]);
  });

  test("get parses what was stored and answers null for nothing", async () => {
    const stored = new Map<string, string>([
      ["n", "0"],
      ["o", '{"a":[1,"é"]}'],
    ]);
    start({ module_data_get: (args) => stored.get(args?.key as string) ?? null });
    const sdk = sdkFor([]);
    await expect(sdk.storage.get("n")).resolves.toBe(0);
    await expect(sdk.storage.get("o")).resolves.toEqual({ a: [1, "é"] });
    await expect(sdk.storage.get("absent")).resolves.toBeNull();
  });
});

describe("texts, messages and identity", () => {
  test("t reads the module's own namespace only, with plurals and replaced texts", () => {
    const sdk = sdkFor([], "essai-textes");
    sdk.addTranslations("fr", {
      salut: "Bonjour {{nom}}",
      pistes_one: "{{count}} piste",
      pistes_other: "{{count}} pistes",
      menu: { a: "A" },
    });
    sdk.addTranslations("fr", { salut: "Salut {{nom}}", menu: { b: "B" } });
    expect(sdk.t("salut", { nom: "Ana", ns: "core" })).toBe("Salut Ana");
    expect(sdk.t("pistes", { count: 1 })).toBe("1 piste");
    expect(sdk.t("pistes", { count: 3 })).toBe("3 pistes");
    expect([sdk.t("menu.a"), sdk.t("menu.b")]).toEqual(["A", "B"]);
    // A key of the application is not the module's.
    expect(sdk.t("common.cancel")).toBe("common.cancel");
    expect(sdkFor([], "autre").t("salut")).toBe("salut");
  });

  test("message gives the French text of an AppError, and wraps anything else", () => {
    const sdk = sdkFor([]);
    expect(sdk.message(refusal("library.read"))).toBe("Le module n'a pas déclaré l'accès « library.read ».");
    expect(sdk.message("oops")).toBe("Erreur inattendue (oops).");
    expect(sdk.message(new Error("panne"))).toBe("Erreur inattendue (panne).");
  });

  test("identity and formatting", () => {
    const sdk = createSdk(moduleView("essai", { version: null }), vi.fn(), vi.fn());
    expect([sdk.apiVersion, sdk.moduleId, sdk.moduleVersion, sdk.language]).toEqual([1, "essai", "", "fr"]);
    expect(sdk.format.bytes(1536 * 1024)).toBe("1,5 Mo");
    expect(sdk.format.clock(225)).toBe("3:45");
    expect(sdk.format.bpm(92.5)).toBe("92,5");
    expect(sdk.format.keyName(21)).toBe("La mineur");
    expect(sdk.format.keyShort(21)).toBe("Am");
    expect(sdk.format.keyShort(21, 2)).toBe("Bm");
    expect(typeof sdk.viewLibrary.useState).toBe("function");
    expect(typeof sdk.elementRuntime.jsx).toBe("function");
    expect(Object.keys(sdk.ui).sort()).toEqual(
      [
        "Badge",
        "Button",
        "Cover",
        "EmptyState",
        "ErrorBanner",
        "ExportDialog",
        "Fader",
        "JobProgress",
        "Panel",
        "Select",
        "StudioMixer",
      ].sort(),
    );
  });
});

describe("events", () => {
  test("an unsubscribe called at once removes the listener when it is in place; the callback never runs", async () => {
    const sdk = sdkFor(["library.read", "audio.input"]);
    const early = vi.fn();
    sdk.library.onChange(early)();
    await settle();
    expect(shell.listeners("library:changed")).toBe(0);
    shell.emit("library:changed", {});
    expect(early).not.toHaveBeenCalled();
  });

  test("callbacks get the payload where the event carries one, else nothing", async () => {
    const sdk = sdkFor(["library.read", "audio.input"]);
    const frame = vi.fn();
    const changed = vi.fn();
    const offFrame = sdk.mic.onFrame(frame);
    sdk.library.onChange(changed);
    await settle();
    shell.emit("mic:frame", { hz: 440 });
    shell.emit("library:changed", { ids: [1] });
    expect(frame).toHaveBeenCalledWith({ hz: 440 });
    expect(changed).toHaveBeenCalledWith();
    offFrame();
    shell.emit("mic:frame", { hz: 220 });
    expect(frame).toHaveBeenCalledTimes(1);
  });
});
