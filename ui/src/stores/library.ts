// The library as the page sees it: the list of files from the back end (read again, coalesced, after
// "library:changed"), the drawer's search and sort, and the pure functions over library records.
import { create } from "zustand";
import { translate } from "../i18n";
import { confirmBox } from "../core/dialog";
import { fold } from "../core/fold";
import type { ArgsOf } from "../core/commands";
import { type AppError, toAppError } from "../core/appError";
import { call, inShell, listen } from "../core/ipc";
import type { LibraryFile } from "../core/records";

export type { LibraryFile };

export type SortKey = "added" | "title" | "artist" | "duration";
export const SORTS: readonly SortKey[] = ["added", "title", "artist", "duration"];

/** The coalescing window of "library:changed": one read at most every so many milliseconds. */
export const REFRESH_DELAY_MS = 200;

export interface LibraryState {
  files: LibraryFile[];
  loaded: boolean;
  error: AppError | null;
  query: string;
  sort: SortKey;
  init(): Promise<void>;
  refresh(): Promise<void>;
  importPaths(paths: string[]): Promise<void>;
  /** Answers whether something was chosen and handed to the import. */
  pick(folders: boolean): Promise<boolean>;
  remove(file: LibraryFile): Promise<void>;
  setQuery(query: string): void;
  setSort(sort: SortKey): void;
  clearError(): void;
}

export function displayTitle(file: Pick<LibraryFile, "title" | "name">): string {
  return file.title ?? file.name;
}

// Folding every file on every keystroke would dominate a search of thousands of files: the folded text is
// kept per record (a new list brings new records, and the old ones go with it).
const searchText = new WeakMap<LibraryFile, string>();

function searchableText(file: LibraryFile): string {
  let text = searchText.get(file);
  if (text === undefined) {
    const parts = [file.title, file.name, file.artist, file.album, file.genre, file.format, ...(file.tags ?? [])];
    text = fold(parts.filter((p): p is string => typeof p === "string" && p !== "").join(" "));
    searchText.set(file, text);
  }
  return text;
}

/**
 * Folds the searchable texts of `files` ahead of the first search, a slice per task so that the page stays
 * responsive meanwhile; answers the cancel. The first keystroke over a large library then only filters.
 */
export function warmSearch(files: readonly LibraryFile[], slice = 2000): () => void {
  let next = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const step = () => {
    const end = Math.min(files.length, next + slice);
    for (; next < end; next++) searchableText(files[next]);
    timer = next < files.length ? setTimeout(step, 0) : null;
  };
  timer = setTimeout(step, 0);
  return () => {
    if (timer !== null) clearTimeout(timer);
  };
}

// One collator per locale, reused: building one per comparison makes a sort of thousands many times slower.
const collators = new Map<string, Intl.Collator>();

function collatorFor(locale: string): Intl.Collator {
  let collator = collators.get(locale);
  if (collator === undefined) {
    collator = new Intl.Collator(locale, { numeric: true, sensitivity: "base" });
    collators.set(locale, collator);
  }
  return collator;
}

function comparator(sort: SortKey, locale: string): (a: LibraryFile, b: LibraryFile) => number {
  const collator = collatorFor(locale);
  const byTitle = (a: LibraryFile, b: LibraryFile) => collator.compare(displayTitle(a), displayTitle(b));
  switch (sort) {
    case "added":
      return (a, b) => b.addedAt - a.addedAt || b.id - a.id;
    case "title":
      return byTitle;
    case "artist":
      return (a, b) => {
        const x = a.artist ?? "";
        const y = b.artist ?? "";
        if ((x === "") !== (y === "")) return x === "" ? 1 : -1;
        return collator.compare(x, y) || byTitle(a, b);
      };
    case "duration":
      return (a, b) => a.durationMs - b.durationMs || byTitle(a, b);
  }
}

// A list sorted once serves every query over it: filtering keeps the order, so typing does not sort again
// (a collator sort of 10,000 titles takes tens of milliseconds). Lists are values here: the store
// replaces its list with every read and never changes one in place.
const sortedLists = new WeakMap<readonly LibraryFile[], Map<string, LibraryFile[]>>();

function sorted(files: readonly LibraryFile[], sort: SortKey, locale: string): LibraryFile[] {
  let byKey = sortedLists.get(files);
  if (byKey === undefined) {
    byKey = new Map();
    sortedLists.set(files, byKey);
  }
  const key = `${sort}|${locale}`;
  let list = byKey.get(key);
  if (list === undefined) {
    list = [...files].sort(comparator(sort, locale));
    byKey.set(key, list);
  }
  return list;
}

/**
 * The drawer's search and sort: every word of the folded query occurs in the file's folded title, name,
 * artist, album, genre, format or tags; sorted by the key with the locale's collator. A new list is
 * returned; the given one is not changed.
 */
export function filterAndSort(
  files: readonly LibraryFile[],
  query: string,
  sort: SortKey,
  locale = "fr",
): LibraryFile[] {
  const list = sorted(files, sort, locale);
  const words = fold(query)
    .split(/\s+/)
    .filter((w) => w !== "");
  if (words.length === 0) return [...list];
  return list.filter((file) => {
    const text = searchableText(file);
    return words.every((w) => text.includes(w));
  });
}

/** The played files, most recent first, at most `count`. */
export function recentFiles(files: readonly LibraryFile[], count = 5): LibraryFile[] {
  return files
    .filter((f) => f.lastUsedAt !== null && f.lastUsedAt !== undefined)
    .sort((a, b) => (b.lastUsedAt as number) - (a.lastUsedAt as number))
    .slice(0, Math.max(0, count));
}

/** One value in [0, 1] per bar: the loudest peak byte of the bar's share of the bytes. */
export function downsample(peaks: ArrayLike<number>, bars: number): number[] {
  const n = peaks.length;
  const count = Math.max(0, Math.floor(bars));
  if (n === 0 || count === 0) return [];
  const out = new Array<number>(count);
  for (let i = 0; i < count; i++) {
    const start = Math.floor((i * n) / count);
    const end = Math.max(start + 1, Math.floor(((i + 1) * n) / count));
    let top = 0;
    for (let j = start; j < end; j++) if (peaks[j] > top) top = peaks[j];
    out[i] = top / 255;
  }
  return out;
}

let started = false;
let scheduled = false;

export const useLibrary = create<LibraryState>()((set, get) => {
  // A leading window, not a debounce: the first event of a burst schedules the read, the others are
  // absorbed, so a long import still shows its files every 200 ms.
  function changed(): void {
    if (scheduled) return;
    scheduled = true;
    setTimeout(() => {
      scheduled = false;
      void get().refresh();
    }, REFRESH_DELAY_MS);
  }

  async function guard(action: () => Promise<void>): Promise<void> {
    try {
      await action();
    } catch (e) {
      set({ error: toAppError(e) });
    }
  }

  return {
    files: [],
    loaded: false,
    error: null,
    query: "",
    sort: "added",

    async init() {
      if (!inShell) {
        set({ loaded: true });
        return;
      }
      if (started) return;
      started = true;
      try {
        await listen("library:changed", changed);
      } catch (e) {
        set({ error: toAppError(e) });
        return;
      }
      await get().refresh();
    },

    refresh: () =>
      guard(async () => {
        const files = await call("library_list");
        set({ files, loaded: true });
      }),

    async importPaths(paths) {
      set({ error: null });
      if (paths.length === 0) return;
      await guard(async () => {
        await call("library_import", { paths });
      });
    },

    async pick(folders) {
      let chosen = false;
      await guard(async () => {
        const options: ArgsOf<"plugin:dialog|open"> = folders
          ? { title: translate("library.importFolder"), multiple: true, directory: true }
          : {
              title: translate("library.importFiles"),
              multiple: true,
              directory: false,
              filters: [{ name: translate("library.audioFiles"), extensions: await call("library_extensions") }],
            };
        const picked = await call("plugin:dialog|open", options);
        if (picked === null || picked === undefined) return;
        const paths = Array.isArray(picked) ? picked : [picked];
        chosen = paths.length > 0;
        await get().importPaths(paths);
      });
      return chosen;
    },

    remove: (file) =>
      guard(async () => {
        const confirmed = await confirmBox({
          title: translate("library.remove"),
          message: translate("library.removeConfirm", { name: displayTitle(file) }),
          confirm: translate("library.removeOk"),
          cancel: translate("common.cancel"),
        });
        if (confirmed) await call("library_remove", { id: file.id });
      }),

    setQuery: (query) => set({ query }),
    setSort: (sort) => set({ sort }),
    clearError: () => set({ error: null }),
  };
});
