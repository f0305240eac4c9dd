import { describe, expect, test } from "vitest";
import { fresh, installShell, settle } from "../test/fakeShell";
import { IDLE } from "./player";
import {
  compositePeaks,
  liveList,
  peakKey,
  type ProjectDocument,
  type ProjectSummary,
  type ProjectView,
  proposedExportPath,
  type Track,
} from "./project";

function track(id: string, patch: Partial<Track> = {}): Track {
  return {
    id,
    name: `Piste ${id}`,
    source: { path: `/m/${id}.wav`, sha256: `h${id}`, durationMs: 10_000, sampleRate: 51_200, channels: 2 },
    gainDb: 0,
    pan: 0,
    mute: false,
    solo: false,
    ...patch,
  };
}

function doc(patch: Partial<ProjectDocument> = {}): ProjectDocument {
  return {
    schemaVersion: 1,
    id: "p1",
    name: "Maquette",
    createdAt: 1,
    modifiedAt: 1,
    masterDb: 0,
    playhead: 0,
    looped: null,
    tracks: [],
    speed: 1,
    semitones: 0,
    origin: null,
    mastering: null,
    ...patch,
  };
}

function view(patch: Partial<ProjectView> = {}, document: Partial<ProjectDocument> = {}): ProjectView {
  return {
    path: "/p/Maquette",
    document: doc(document),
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

type Handlers = Record<string, (args?: Record<string, unknown>) => unknown>;

/** The store initialised on a shell whose open project is `initial`; the calls of init forgotten. */
async function started(initial: ProjectView | null, handlers: Handlers = {}) {
  const shell = installShell({
    project_current: () => initial,
    projects_list: () => [],
    project_track_peaks: () => new Uint8Array([7]).buffer,
    player_state: () => null,
    ...handlers,
  });
  const stores = await fresh(async () => ({ ...(await import("./project")), ...(await import("./player")) }));
  await stores.useProject.getState().init();
  await settle();
  shell.calls.length = 0;
  return { shell, ...stores };
}

const cmds = (shell: { calls: { cmd: string }[] }) => shell.calls.map((c) => c.cmd);

describe("numbered mutations", () => {
  test("two applies answered in reverse order: the optimistic edit shows at once, the second answer wins", async () => {
    const { shell, useProject } = await started(view());
    const pending = shell.hold("project_apply");
    const store = useProject.getState();
    store.apply((d) => void (d.masterDb = -3), "Master:1");
    expect(useProject.getState().current?.document.masterDb).toBe(-3);
    expect(useProject.getState().current?.dirty).toBe(true);
    store.apply((d) => void (d.masterDb = -6), "Master:1");
    await settle();
    expect(shell.calls.map((c) => c.args?.gesture)).toEqual(["Master:1", "Master:1"]);
    pending[1].resolve(view({ dirty: true, canUndo: true }, { masterDb: -6 }));
    await settle();
    pending[0].resolve(view({ dirty: true, canUndo: true }, { masterDb: -3 }));
    await settle();
    expect(useProject.getState().current?.document.masterDb).toBe(-6);
  });

  test("an apply answer that arrives after updateWith started is dropped", async () => {
    const { shell, useProject } = await started(view());
    const applies = shell.hold("project_apply");
    const stops = shell.hold("recorder_stop");
    useProject.getState().apply((d) => void (d.masterDb = -2));
    const updating = useProject.getState().updateWith("recorder_stop", {});
    await settle();
    applies[0].resolve(view({}, { masterDb: -2 }));
    await settle();
    stops[0].resolve(view({}, { masterDb: 0, tracks: [track("t1")] }));
    expect(await updating).toBe(true);
    expect(useProject.getState().current?.document.tracks.map((t) => t.id)).toEqual(["t1"]);
    expect(useProject.getState().current?.document.masterDb).toBe(0);
  });

  test("a refused apply sets the error and reloads the back end's document whatever the counter says", async () => {
    const { shell, useProject } = await started(view({}, { masterDb: 1 }), {
      project_apply: () => {
        throw { code: "project.invalid", params: { field: "masterDb" } };
      },
    });
    useProject.getState().apply((d) => void (d.masterDb = 40));
    await settle();
    expect(cmds(shell)).toEqual(["project_apply", "project_current"]);
    expect(useProject.getState().error).toEqual({ code: "project.invalid", params: { field: "masterDb" } });
    expect(useProject.getState().current?.document.masterDb).toBe(1);
  });

  test("apply with no open project sends nothing", async () => {
    const { shell, useProject } = await started(null);
    useProject.getState().apply((d) => void (d.masterDb = -1));
    await settle();
    expect(shell.calls).toEqual([]);
    expect(useProject.getState().current).toBeNull();
  });
});

describe("events and peaks", () => {
  test("project:state copies only the two autosave fields, and only for the open path", async () => {
    const { shell, useProject } = await started(view({ dirty: false }));
    useProject.getState().apply((d) => void (d.name = "Édité"));
    shell.hold("project_apply");
    const before = useProject.getState().current;
    const error = { code: "store.io", params: {} };
    shell.emit("project:state", view({ path: "/p/Autre", autosavedAt: 5 }));
    expect(useProject.getState().current).toBe(before);
    shell.emit(
      "project:state",
      view({ autosavedAt: 99, autosaveError: error, dirty: false, canRedo: true }, { name: "Disque" }),
    );
    const now = useProject.getState().current!;
    expect(now).toEqual({ ...before, autosavedAt: 99, autosaveError: error });
    expect(now.document.name).toBe("Édité");
  });

  test("peaks: asked once per source, never for a missing track, asked again after a failure", async () => {
    let fail = true;
    const { shell, useProject } = await started(null, {
      project_track_peaks: (args) => {
        if (args?.trackId === "b" && fail) throw { code: "library.unreadable", params: {} };
        return new Uint8Array([9, 8]).buffer;
      },
      project_open: () => view({ missing: ["c"] }, { tracks: [track("a"), track("b"), track("c")] }),
      project_save: () => view({}, { tracks: [track("a"), track("b"), track("c")] }),
    });
    await useProject.getState().open("/p/Maquette");
    await settle();
    const asked = () => shell.calls.filter((c) => c.cmd === "project_track_peaks").map((c) => c.args?.trackId);
    expect(asked()).toEqual(["a", "b"]);
    const peaks = useProject.getState().peaks;
    expect([...peaks.get(peakKey("a", "ha"))!]).toEqual([9, 8]);
    expect(peaks.has(peakKey("b", "hb"))).toBe(false);
    fail = false;
    await useProject.getState().save();
    await settle();
    expect(asked()).toEqual(["a", "b", "b", "c"]);
  });
});

describe("leaving a project", () => {
  test.each([
    // [case, view, answer of the box, expected commands, result]
    ["a clean project closes without a prompt, discarding", view(), null, [["project_close", { discard: true }]], true],
    [
      "a clean project with a pending recovery keeps it",
      view({ recoverable: 42 }),
      null,
      [["project_close", { discard: false }]],
      true,
    ],
    [
      "unsaved, 'Ne pas enregistrer' discards",
      view({ dirty: true }),
      "Ne pas enregistrer",
      ["plugin:dialog|message", ["project_close", { discard: true }]],
      true,
    ],
    [
      "unsaved, 'No' discards",
      view({ dirty: true }),
      "No",
      ["plugin:dialog|message", ["project_close", { discard: true }]],
      true,
    ],
    [
      "unsaved, 'Enregistrer' saves first",
      view({ dirty: true }),
      "Enregistrer",
      ["plugin:dialog|message", "project_save", ["project_close", { discard: false }]],
      true,
    ],
    ["unsaved, the box closed cancels", view({ dirty: true }), null, ["plugin:dialog|message"], false],
  ] as const)("%s", async (_, initial, answer, expected, result) => {
    const { shell, useProject } = await started(initial, {
      "plugin:dialog|message": () => answer,
      project_save: () => ({ ...initial, dirty: false }),
      project_close: () => null,
    });
    expect(await useProject.getState().close()).toBe(result);
    expect(shell.calls.map((c) => (c.cmd === "project_close" ? [c.cmd, c.args] : c.cmd))).toEqual(expected);
    expect(useProject.getState().current === null).toBe(result);
  });

  test("a failed save keeps the project open; open of the open path asks nothing", async () => {
    const { shell, useProject } = await started(view({ dirty: true }), {
      "plugin:dialog|message": () => "Enregistrer",
      project_save: () => {
        throw { code: "store.io", params: {} };
      },
    });
    expect(await useProject.getState().open("/p/Maquette")).toBe(true);
    expect(shell.calls).toEqual([]);
    expect(await useProject.getState().create("  Autre  ")).toBe(false);
    expect(cmds(shell)).toEqual(["plugin:dialog|message", "project_save"]);
    expect(useProject.getState().error?.code).toBe("store.io");
    expect(useProject.getState().current?.path).toBe("/p/Maquette");
  });
});

describe("relink", () => {
  test.each([
    ["confirmed", "Utiliser ce fichier", true],
    ["'Ok'", "Ok", true],
    ["cancelled", "Annuler", false],
  ])("other content %s: force is sent only when confirmed", async (_, answer, forced) => {
    const { shell, useProject } = await started(view({ missing: ["a"] }, { tracks: [track("a")] }), {
      library_extensions: () => ["wav"],
      "plugin:dialog|open": () => "/n/a.wav",
      "plugin:dialog|message": () => answer,
      project_relink: (args) => {
        if (!args?.force) throw { code: "project.relinkMismatch", params: {} };
        return view({}, { tracks: [track("a")] });
      },
    });
    await useProject.getState().relink("a");
    await settle();
    const relinks = shell.calls.filter((c) => c.cmd === "project_relink").map((c) => c.args?.force);
    expect(relinks).toEqual(forced ? [false, true] : [false]);
    expect(useProject.getState().error).toBeNull();
  });
});

describe("renderAudio", () => {
  test.each([
    ["", "a/b:c", "wav", "a_b_c.wav"],
    ["/home/u/Exports", "a/b:c", "wav", "/home/u/Exports/a_b_c.wav"],
    ["/home/u/Exports/", 'x<y>"z|?*\\', "m4a", "/home/u/Exports/x_y__z____.m4a"],
  ])("exports %j, name %j -> %j", (dir, name, ext, expected) => {
    expect(proposedExportPath(dir, name, ext)).toBe(expected);
  });

  test("proposes the safe name with the codec's extension and queues the render; cancel sends nothing", async () => {
    const saves: unknown[] = [];
    let answer: string | null = "/out/x.m4a";
    const { shell, useProject } = await started(view({}, { name: "a/b:c" }), {
      "plugin:dialog|save": (args) => {
        saves.push(args);
        return answer;
      },
      project_render: () => ({ jobId: 3 }),
    });
    expect(await useProject.getState().renderAudio("pcm16", 48_000, { codec: "alac" })).toBe(true);
    expect(saves[0]).toMatchObject({ defaultPath: "a_b_c.m4a", filters: [{ extensions: ["m4a"] }] });
    expect(shell.calls.at(-1)).toEqual({
      cmd: "project_render",
      args: { path: "/p/Maquette", dest: "/out/x.m4a", format: "pcm16", rate: 48_000, encode: { codec: "alac" } },
    });
    answer = null;
    shell.calls.length = 0;
    expect(await useProject.getState().renderAudio("pcm24", 44_100)).toBe(false);
    expect(cmds(shell)).toEqual(["plugin:dialog|save"]);
  });
});

describe("an error belongs to its project", () => {
  const refused = { code: "export.invalidDest", params: { path: "/x/mix.wav", ext: "wav" } };
  const failed = { code: "store.io", params: {} };

  test("an export refusal is the dialog's, not the studio's", async () => {
    const { useProject } = await started(view(), {
      "plugin:dialog|save": () => "/x/mix.wav",
      project_render: () => {
        throw refused;
      },
    });
    expect(await useProject.getState().renderAudio("pcm24", 48_000)).toBe(false);
    expect(useProject.getState().exportError).toEqual(refused);
    expect(useProject.getState().error).toBeNull();
  });

  test.each([
    ["another project opens", "open", true],
    ["the project closes", "close", true],
    ["the same project is answered again", "same", false],
    ["a reload finds no project: the error says why", "none", false],
  ] as const)("when %s, its errors and its export go: %s", async (_, how, gone) => {
    let afterStart = false;
    const { useProject } = await started(view(), {
      project_close: () => null,
      project_open: () => view({ path: "/p/Autre" }),
      // The open project at start; after the refused apply, what the back end then holds.
      project_current: () => (!afterStart || how === "same" ? view() : null),
      project_apply: () => {
        throw failed;
      },
    });
    afterStart = true;
    useProject.setState({ error: failed, exportError: refused, exportJob: { id: 4, dest: "/x/mix.wav" } });
    if (how === "open") expect(await useProject.getState().open("/p/Autre")).toBe(true);
    if (how === "close") expect(await useProject.getState().close()).toBe(true);
    if (how === "same" || how === "none") {
      useProject.getState().apply((d) => void (d.masterDb = -3));
      await settle();
    }
    const { error, exportError, exportJob } = useProject.getState();
    if (gone) expect({ error, exportError, exportJob }).toEqual({ error: null, exportError: null, exportJob: null });
    else expect(error).toEqual(failed);
  });
});

describe("the project list with the open project as it stands", () => {
  const summary = (path: string, patch: Partial<ProjectSummary> = {}): ProjectSummary => ({
    path,
    name: path.slice(3),
    createdAt: 1,
    openedAt: null,
    modifiedAt: null,
    trackCount: 0,
    durationMs: 0,
    open: false,
    error: null,
    ...patch,
  });

  test("the open project's name, tracks and length come from its document; the others as listed", () => {
    const list = [summary("/p/Maquette"), summary("/p/Autre", { trackCount: 2, durationMs: 5000 })];
    const open = view(
      {},
      {
        name: "Maquette renommée",
        tracks: [track("a"), track("b", { source: { ...track("b").source, durationMs: 42_000 } })],
      },
    );
    expect(liveList(list, open)).toEqual([
      { ...list[0], name: "Maquette renommée", trackCount: 2, durationMs: 42_000, open: true },
      list[1],
    ]);
    expect(liveList(list, null)).toBe(list);
    // A listed entry in error keeps its error, whatever is open.
    const broken = [summary("/p/Maquette", { error: { code: "project.notFound", params: {} } })];
    expect(liveList(broken, open)).toEqual(broken);
  });
});

describe("compositePeaks", () => {
  // 100 peak bytes per second at 51,200 Hz.
  const peaks = new Map([
    [peakKey("a", "ha"), new Uint8Array(1000).fill(10)],
    [peakKey("b", "hb"), new Uint8Array(1000).fill(200)],
  ]);
  test.each([
    ["duration 0 is all zeros", [track("a"), track("b")], 0, 0],
    ["the loudest counted track", [track("a"), track("b")], 10, 200],
    ["only the solo track counts", [track("a", { solo: true }), track("b")], 10, 10],
    ["a muted track never counts, solo or not", [track("a"), track("b", { mute: true, solo: true })], 10, 0],
  ])("%s", (_, tracks, duration, expected) => {
    const out = compositePeaks(view({}, { tracks }), peaks, duration);
    expect(out.length).toBe(4000);
    expect(out.every((v) => v === expected)).toBe(true);
  });

  test("points past a track's data stay empty; a point narrower than one byte still reads one", () => {
    const out = compositePeaks(view({}, { tracks: [track("a")] }), peaks, 20, 4);
    expect([...out]).toEqual([10, 10, 0, 0]);
    const fine = compositePeaks(view({}, { tracks: [track("a")] }), peaks, 0.01, 10);
    expect([...fine]).toEqual(new Array(10).fill(10));
  });
});

describe("the interpolated head at the project's speed", () => {
  test.each([
    ["the open project at 200 % advances 0.6 s in 300 ms", "/p/Maquette", 2, 4.6],
    ["another project advances at 1", "/p/Autre", 2, 4.3],
    ["a speed of 0 counts as 1", "/p/Maquette", 0, 4.3],
  ])("%s", async (_, engineProject, speed, expected) => {
    const { useProject, livePosition } = await started(view({}, { speed }));
    expect(useProject.getState().current?.document.speed).toBe(speed);
    const state = { ...IDLE, project: engineProject, playing: true, position: 4, duration: 180 };
    expect(livePosition(state, 1000, 1300)).toBeCloseTo(expected, 9);
  });

  test("a library file advances at 1 while a project is open", async () => {
    const { livePosition } = await started(view({}, { speed: 2 }));
    expect(livePosition({ ...IDLE, fileId: 4, playing: true, position: 4, duration: 180 }, 1000, 1300)).toBeCloseTo(
      4.3,
      9,
    );
  });
});
