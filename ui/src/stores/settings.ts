// The persistent settings: read once at start, applied to the page (theme, language, zoom), saved at
// once on every change with an optimistic update that rolls back what the back end refused.
import { create } from "zustand";
import { i18n, LANGUAGES } from "../i18n";
import type { AppError } from "../core/appError";
import { call, inShell } from "../core/ipc";
import type { Settings } from "../core/records";

export type { Settings };

export const BROWSER_DEFAULTS: Readonly<Settings> = Object.freeze({
  theme: "dark",
  uiScale: 100,
  language: "fr",
  projectsDir: "",
  exportsDir: "",
  cacheMaxMb: 5120,
  volume: 80,
  outputDevice: null,
  inputDevice: null,
  sampleRate: null,
  bufferFrames: null,
  checkUpdates: false,
});

export interface SettingsState {
  settings: Settings;
  error: AppError | null;
  load(): Promise<void>;
  update(patch: Partial<Settings>): Promise<void>;
  resetDirs(): Promise<void>;
  /** Asks for a folder, opening on the current one, and stores it; a cancel changes nothing. */
  chooseFolder(field: "projectsDir" | "exportsDir", title: string): Promise<void>;
  clearError(): void;
}

/** Theme, language and (inside the shell) the webview's zoom follow the record. */
export async function applySettings(s: Settings): Promise<void> {
  document.documentElement.setAttribute("data-theme", s.theme);
  if (LANGUAGES.includes(s.language) && i18n.language !== s.language) await i18n.changeLanguage(s.language);
  if (inShell) {
    // A zoom the shell refuses leaves the page at its current scale; nothing else depends on it.
    await call("plugin:webview|set_webview_zoom", { value: s.uiScale / 100 }).catch(() => undefined);
  }
}

// Set once a record came from the back end; until then an update reads it first, so that it never sends
// the browser defaults (their empty folders are refused) in place of the user's settings.
let fromBackend = false;
let reading: Promise<boolean> | null = null;
// Which update last wrote each field, so a refusal rolls back only what no later update changed.
let sequence = 0;
const lastWriter = new Map<keyof Settings, number>();

export const useSettings = create<SettingsState>()((set, get) => {
  function readBack(): Promise<boolean> {
    reading ??= call("settings_get")
      .then(async (record) => {
        fromBackend = true;
        set({ settings: record, error: null });
        await applySettings(record);
        return true;
      })
      .catch((e: AppError) => {
        set({ error: e });
        return false;
      })
      .finally(() => {
        reading = null;
      });
    return reading;
  }

  return {
    settings: { ...BROWSER_DEFAULTS },
    error: null,

    async load() {
      if (!inShell) {
        await applySettings(get().settings);
        return;
      }
      await readBack();
    },

    async update(patch) {
      if (inShell && !fromBackend && !(await readBack())) return;
      const seq = ++sequence;
      const fields = Object.keys(patch) as (keyof Settings)[];
      for (const f of fields) lastWriter.set(f, seq);
      const previous = get().settings;
      const next: Settings = { ...previous, ...patch };
      set({ settings: next, error: null });
      void applySettings(next);
      if (!inShell) return;
      try {
        const saved = await call("settings_update", { settings: next });
        // Fields that a later update has changed since keep that update's value until it answers.
        const current = get().settings;
        const merged: Settings = { ...saved };
        for (const [f, writer] of lastWriter) {
          if (writer > seq) (merged as unknown as Record<string, unknown>)[f] = current[f];
        }
        set({ settings: merged });
      } catch (e) {
        const restored: Settings = { ...get().settings };
        for (const f of fields) {
          if (lastWriter.get(f) === seq) {
            (restored as unknown as Record<string, unknown>)[f] = previous[f];
          }
        }
        set({ settings: restored, error: e as AppError });
        void applySettings(restored);
      }
    },

    async resetDirs() {
      try {
        const record = await call("settings_reset_dirs");
        fromBackend = true;
        set({ settings: record, error: null });
      } catch (e) {
        set({ error: e as AppError });
      }
    },

    async chooseFolder(field, title) {
      const path = get().settings[field];
      let picked: string | string[] | null;
      try {
        picked = await call("plugin:dialog|open", {
          title,
          directory: true,
          multiple: false,
          ...(path ? { defaultPath: path } : {}),
        });
      } catch (e) {
        set({ error: e as AppError });
        return;
      }
      const folder = Array.isArray(picked) ? picked[0] : picked;
      if (!folder || folder === path) return;
      await get().update({ [field]: folder });
    },

    clearError() {
      set({ error: null });
    },
  };
});
