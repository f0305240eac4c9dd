// What every screen showing a module needs: the module records, localized texts, families, colours and
// the one rule that says whether a module has a page to open.
import { i18n } from "../i18n";
import type { AppError } from "./appError";

export type LocalizedText = Record<string, string>;

export type ModuleStatus = "planned" | "available" | "installed" | "updateAvailable" | "broken";

export interface ModuleView {
  id: string;
  name: LocalizedText;
  summary: LocalizedText;
  description: LocalizedText;
  categories: string[];
  plannedPhase: number | null;
  status: ModuleStatus;
  version: string | null;
  previousVersion: string | null;
  entry: string | null;
  permissions: string[];
  dependencies: Record<string, string>;
  availableVersion: string | null;
  availableSize: number | null;
  blocked: AppError | null;
  error: AppError | null;
  jobId: number | null;
}

export interface ModulesView {
  coreVersion: string;
  catalogGeneratedAt: number;
  canRefresh: boolean;
  modules: ModuleView[];
}

/** The entry for the language (the interface's by default), else the French one, else "". */
export function text(map: LocalizedText | null | undefined, language: string = i18n.language): string {
  return map?.[language] ?? map?.fr ?? "";
}

/**
 * The error with the module it names (`module`, an id, as the back end sends it) given by its name in the
 * list, when the list knows it: the page speaks of modules by the names it shows.
 */
export function withModuleNames(error: AppError, modules: readonly ModuleView[]): AppError {
  const id = error.params?.module;
  const named = id === undefined ? undefined : modules.find((m) => m.id === id);
  const name = named === undefined ? "" : text(named.name);
  if (name === "") return error;
  return { ...error, params: { ...error.params, module: name } };
}

export type Family = "voice" | "music" | "audio" | "analysis";

export const FAMILIES: readonly Family[] = ["voice", "music", "audio", "analysis"];

export const FAMILY_COLOR: Readonly<Record<Family, string>> = {
  voice: "var(--c-rose)",
  music: "var(--c-lilac)",
  audio: "var(--c-sky)",
  analysis: "var(--c-sun)",
};

export const CATEGORIES: readonly string[] = [
  "audio",
  "voix",
  "karaoke",
  "composition",
  "musiciens",
  "chanteurs",
  "restauration",
  "analyse",
  "production",
];

/** Built-in modules whose family is fixed and which have a colour of their own, `--m-<id>`. */
export const BY_ID: Readonly<Record<string, Family>> = {
  "brindle-deck": "voice",
  "lyrika-stage": "voice",
  "carimo-coach": "voice",
  "harlune-scope": "music",
  "pendra-click": "music",
  "notiva-grid": "music",
  "tessor-slicer": "music",
  "parvo-take": "music",
  "ostrel-lens": "analysis",
};

interface Identified {
  id: string;
  categories: readonly string[];
}

export function familyOf(m: Identified): Family {
  const known = Object.hasOwn(BY_ID, m.id) ? BY_ID[m.id] : undefined;
  if (known) return known;
  const has = (...values: string[]) => m.categories.some((c) => values.includes(c));
  if (has("voix", "karaoke", "chanteurs")) return "voice";
  if (has("composition", "musiciens")) return "music";
  if (has("analyse")) return "analysis";
  return "audio";
}

/** A colour expression (never a resolved colour), so it follows the theme. */
export function moduleColor(m: Identified): string {
  return Object.hasOwn(BY_ID, m.id) ? `var(--m-${m.id})` : FAMILY_COLOR[familyOf(m)];
}

/** A module has a page the host can show: installed, with an interface entry, not broken. */
export function canOpen(m: Pick<ModuleView, "version" | "entry" | "status">): boolean {
  return m.version !== null && m.entry !== null && m.status !== "broken";
}

/** Where module files are served from: the bootstrap says so; without it, the webview's convention. */
export const MODULE_ORIGIN: string =
  (typeof window !== "undefined" ? window.__ZORVANE__?.moduleOrigin : undefined) ??
  (typeof navigator !== "undefined" && navigator.userAgent.includes("Windows")
    ? "http://zorvane-module.localhost"
    : "zorvane-module://localhost");
