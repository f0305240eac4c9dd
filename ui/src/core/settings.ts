// The persistent settings: read once at start, applied to the page (theme, language, zoom), saved at
// once on every change with an optimistic update that rolls back what the back end refused.
import { create } from "zustand";
import { i18n, LANGUAGES } from "../i18n";
import { type AppError, call, inShell } from "./ipc";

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
    reading ??= call<Settings>("settings_get")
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
        const saved = await call<Settings>("settings_update", { settings: next });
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
        const record = await call<Settings>("settings_reset_dirs");
        fromBackend = true;
        set({ settings: record, error: null });
      } catch (e) {
        set({ error: e as AppError });
      }
    },

    clearError() {
      set({ error: null });
    },
  };
});
