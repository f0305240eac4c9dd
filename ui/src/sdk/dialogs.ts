// The shell's file dialogs as the module services use them: where they open, what they propose, and
// answers turned into one shape (null or a list) so that a cancel is never mistaken for a choice.
import { call } from "../core/ipc";
import { useSettings } from "../stores/settings";

/** The audio extensions the import and conversion pickers offer, in the order they are listed. */
export const CONVERT_EXTENSIONS: readonly string[] = Object.freeze([
  "mp3",
  "wav",
  "flac",
  "aac",
  "m4a",
  "ogg",
  "oga",
  "opus",
  "wma",
  "aif",
  "aiff",
  "aifc",
  "alac",
  "ape",
  "wv",
  "mka",
  "mp4",
  "m4b",
  "webm",
  "ac3",
  "dts",
  "amr",
  "caf",
  "mpc",
  "tta",
  "mp2",
  "au",
  "w64",
]);

export interface FileFilter {
  name: string;
  extensions: readonly string[];
}

/** The exports folder of the settings at this moment; may be empty. */
export function exportsDir(): string {
  return useSettings.getState().settings.exportsDir ?? "";
}

/** A save dialog's proposal: the exports folder, "/" and the name; the name alone without a folder. */
export function proposedPath(dir: string, defaultName: string): string {
  if (dir === "") return defaultName;
  return dir.endsWith("/") ? `${dir}${defaultName}` : `${dir}/${defaultName}`;
}

/** The folder a folder dialog opens on: the given start, else the exports folder, else the shell's choice. */
function startFolder(start: string | null | undefined): string | undefined {
  if (start) return start;
  return exportsDir() || undefined;
}

function firstOf(answer: string | string[] | null): string | null {
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer || null;
}

export async function saveDialog(
  title: string,
  defaultName: string,
  filters: readonly FileFilter[],
): Promise<string | null> {
  const answer = await call("plugin:dialog|save", {
    title,
    defaultPath: proposedPath(exportsDir(), defaultName),
    filters,
  });
  return answer || null;
}

export async function folderDialog(title: string, start?: string | null): Promise<string | null> {
  const from = startFolder(start);
  const answer = await call("plugin:dialog|open", {
    title,
    directory: true,
    multiple: false,
    ...(from !== undefined ? { defaultPath: from } : {}),
  });
  return firstOf(answer);
}

export async function openOneDialog(title: string, filters: readonly FileFilter[]): Promise<string | null> {
  const answer = await call("plugin:dialog|open", { title, multiple: false, directory: false, filters });
  return firstOf(answer);
}

/** Several files; one path or a list comes back as a list, a cancel as an empty one. */
export async function openManyDialog(title: string, filters: readonly FileFilter[]): Promise<string[]> {
  const answer = await call("plugin:dialog|open", { title, multiple: true, directory: false, filters });
  if (answer === null || answer === undefined || answer === "") return [];
  return (Array.isArray(answer) ? answer : [answer]).filter((p) => typeof p === "string" && p !== "");
}
