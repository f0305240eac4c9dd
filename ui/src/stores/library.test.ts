import { afterEach, describe, expect, test, vi } from "vitest";
import { fresh, installShell, settle } from "../test/fakeShell";
import { libraryFile } from "../test/records";
import { fold } from "../core/fold";
import { downsample, filterAndSort, type LibraryFile, recentFiles, type SortKey } from "./library";

const load = () => fresh(() => import("./library"));
const ids = (files: LibraryFile[]) => files.map((f) => f.id);

afterEach(() => vi.useRealTimers());

describe("search", () => {
  const files = [
    libraryFile(1, { title: "Été", artist: "The Beatles" }),
    libraryFile(2, { title: "Été" }),
    libraryFile(3, { title: "Nuit", album: "Œuvres complètes", tags: ["répétition", "live"] }),
    libraryFile(4, { name: "prise-Ç.flac", format: "FLAC", genre: "Jazz" }),
  ];
  test.each([
    ["every word, in any order, with two spaces between", "ete  beatles", [1]],
    ["case and accents do not matter, on either side", "BEATLES été", [1]],
    ["a query of spaces only shows every file", "   ", [1, 2, 3, 4]],
    ["tags and album count", "repetition œuvres", [3]],
    ["a ligature matches its two letters, typed either way", "OEUVRES", [3]],
    ["file name, format and genre count", "flac jazz prise-c", [4]],
    ["a word found nowhere matches nothing", "ete rolling", []],
  ])("%s", (_, query, expected) => {
    expect(ids(filterAndSort(files, query, "added"))).toEqual(expect.arrayContaining(expected));
    expect(filterAndSort(files, query, "added")).toHaveLength(expected.length);
  });

  test("folding takes off every diacritic and lower-cases", () => {
    expect(fold("Été Ça Ñandú Ōtomo")).toBe("ete ca nandu otomo");
    // The two ASCII diacritics go even from a plain ASCII text.
    expect(fold("Do^Re`Mi_Fa")).toBe("doremi_fa");
    // Ligatures have no decomposition: they are written out as the keyboard types them.
    expect(fold("Chœur Œdipe Cæsar Æsir")).toBe("choeur oedipe caesar aesir");
  });
});

describe("sort", () => {
  const files = [
    libraryFile(1, { title: "Track 10", artist: "Zaz", durationMs: 200_000, addedAt: 50 }),
    libraryFile(2, { title: "Track 2", artist: null, durationMs: 100_000, addedAt: 50 }),
    libraryFile(3, { title: "b", artist: "", durationMs: 100_000, addedAt: 10 }),
    libraryFile(4, { title: null, name: "écho.wav", artist: "alain", durationMs: 300_000, addedAt: 90 }),
    libraryFile(5, { title: "Alpha", artist: "Alain", durationMs: 100_000, addedAt: 20 }),
  ];
  test.each<[SortKey, number[]]>([
    // Newest first; the same millisecond puts the higher id first.
    ["added", [4, 2, 1, 5, 3]],
    // Numbers by value, accents and case ignored, file name without a title.
    ["title", [5, 3, 4, 2, 1]],
    // Without an artist last, among themselves by title; one artist (case aside) by title.
    ["artist", [5, 4, 1, 3, 2]],
    // Equal durations by title.
    ["duration", [5, 3, 2, 1, 4]],
  ])("%s", (sort, expected) => {
    const given = [...files];
    expect(ids(filterAndSort(given, "", sort))).toEqual(expected);
    expect(given).toEqual(files);
  });

  test("a query over a sorted list keeps the sort order", () => {
    expect(ids(filterAndSort(files, "track", "title"))).toEqual([2, 1]);
    expect(ids(filterAndSort(files, "track", "duration"))).toEqual([2, 1]);
  });
});

describe("recent files and peaks", () => {
  test("recentFiles: only played files, newest first, at most five", () => {
    expect(recentFiles([libraryFile(1), libraryFile(2)])).toEqual([]);
    const played = Array.from({ length: 8 }, (_, i) => libraryFile(i + 1, { lastUsedAt: [5, 1, 8, 3, 7, 2, 6, 4][i] }));
    expect(ids(recentFiles([libraryFile(9), ...played]))).toEqual([3, 5, 7, 1, 8]);
    expect(ids(recentFiles(played, 2))).toEqual([3, 5]);
  });

  test.each([
    [
      "10 bytes into 4 bars: [0, 2), [2, 5), [5, 7), [7, 10)",
      [255, 0, 0, 51, 0, 0, 102, 0, 0, 204],
      4,
      [1, 0.2, 0.4, 0.8],
    ],
    ["3 bytes into 6 bars: each byte twice", [51, 102, 255], 6, [0.2, 0.2, 0.4, 0.4, 1, 1]],
    ["no bytes", [], 4, []],
    ["no bars", [1, 2], 0, []],
  ])("downsample %s", (_, bytes, bars, expected) => {
    expect(downsample(Uint8Array.from(bytes), bars)).toEqual(expected);
  });
});

describe("library store", () => {
  test("outside the shell the list is known and empty at once", async () => {
    const { useLibrary } = await load();
    await useLibrary.getState().init();
    expect(useLibrary.getState()).toMatchObject({ loaded: true, files: [] });
  });

  test("a failing list keeps what was shown and says why", async () => {
    let fail = false;
    installShell({
      library_list: () => {
        if (fail) throw { code: "store.error", params: { detail: "verrou" } };
        return [libraryFile(1)];
      },
    });
    const { useLibrary } = await load();
    await useLibrary.getState().init();
    fail = true;
    await useLibrary.getState().refresh();
    expect(useLibrary.getState()).toMatchObject({ loaded: true, files: [{ id: 1 }], error: { code: "store.error" } });
  });

  test("fifty events in 100 ms read the list once, 200 ms after the first; an event at 250 ms reads it again", async () => {
    const shell = installShell({ library_list: () => [] });
    const { useLibrary } = await load();
    await useLibrary.getState().init();
    shell.calls.length = 0;
    vi.useFakeTimers();
    for (let i = 0; i < 50; i++) {
      shell.emit("library:changed");
      vi.advanceTimersByTime(2);
    }
    vi.advanceTimersByTime(99);
    expect(shell.calls).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(shell.calls).toEqual([{ cmd: "library_list" }]);
    vi.advanceTimersByTime(50);
    shell.emit("library:changed");
    vi.advanceTimersByTime(199);
    expect(shell.calls).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(shell.calls).toHaveLength(2);
  });

  test("an import of 200 files sending events for a second and a half reads the list at most 6 times a second", async () => {
    const shell = installShell({ library_list: () => [] });
    const { useLibrary } = await load();
    await useLibrary.getState().init();
    shell.calls.length = 0;
    vi.useFakeTimers({ now: 0 });
    const reads: number[] = [];
    shell.on("library_list", () => {
      reads.push(Date.now());
      return [];
    });
    for (let i = 0; i < 200; i++) {
      shell.emit("library:changed");
      vi.advanceTimersByTime(7);
    }
    vi.advanceTimersByTime(1000);
    for (const at of reads) expect(reads.filter((t) => t >= at && t < at + 1000).length).toBeLessThanOrEqual(6);
    // A steady stream shows its files as it goes, not only after it has ended.
    expect(reads[0]).toBe(200);
    expect(reads.at(-1)).toBeGreaterThan(1400);
  });

  test.each([
    ["several files", ["/a.wav", "/b.flac"], [["library_import", { paths: ["/a.wav", "/b.flac"] }]]],
    ["a single selection is a list of one", "/a.wav", [["library_import", { paths: ["/a.wav"] }]]],
    ["a cancelled dialog does nothing", null, []],
  ])("pick files: %s", async (_, picked, imports) => {
    const shell = installShell({
      library_extensions: () => ["mp3", "wav"],
      "plugin:dialog|open": () => picked,
      library_import: () => 12,
    });
    const { useLibrary } = await load();
    await useLibrary.getState().pick(false);
    expect(shell.calls.slice(0, 2)).toEqual([
      { cmd: "library_extensions" },
      {
        cmd: "plugin:dialog|open",
        args: {
          title: "Importer des fichiers",
          multiple: true,
          directory: false,
          filters: [{ name: "Fichiers audio", extensions: ["mp3", "wav"] }],
        },
      },
    ]);
    expect(shell.calls.slice(2).map((c) => [c.cmd, c.args])).toEqual(imports);
  });

  test("pick folders asks for folders without a filter; a refused import is shown", async () => {
    const shell = installShell({
      "plugin:dialog|open": () => ["/musique/albums"],
      library_import: () => {
        throw { code: "io.error", params: { detail: "x" } };
      },
    });
    const { useLibrary } = await load();
    await useLibrary.getState().pick(true);
    expect(shell.calls[0]).toEqual({
      cmd: "plugin:dialog|open",
      args: { title: "Importer un dossier", multiple: true, directory: true },
    });
    expect(useLibrary.getState().error?.code).toBe("io.error");
    // The next import clears it first; an empty list sends nothing.
    await useLibrary.getState().importPaths([]);
    expect(useLibrary.getState().error).toBeNull();
    expect(shell.calls).toHaveLength(2);
  });

  test.each([
    ["confirmed", "Retirer", ["plugin:dialog|message", "library_remove"]],
    ["cancelled", "Annuler", ["plugin:dialog|message"]],
    ["closed", null, ["plugin:dialog|message"]],
  ])("remove asks first: %s", async (_, pressed, calls) => {
    const shell = installShell({ "plugin:dialog|message": () => pressed, library_remove: () => null });
    const { useLibrary } = await load();
    await useLibrary.getState().remove(libraryFile(7, { title: "Été indien" }));
    await settle();
    expect(shell.calls.map((c) => c.cmd)).toEqual(calls);
    expect(shell.calls[0].args).toEqual({
      title: "Retirer de la bibliothèque",
      message: "Retirer « Été indien » de la bibliothèque ? Le fichier reste sur votre disque.",
      kind: "warning",
      buttons: ["Retirer", "Annuler"],
    });
    if (calls.length > 1) expect(shell.calls[1].args).toEqual({ id: 7 });
  });
});
