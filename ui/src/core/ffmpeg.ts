// How the page names the ffmpeg that converts and encodes: the system's own, with its version and
// where it is, or the one ZORVANE downloaded.
import { translate } from "../i18n";
import type { FfmpegView } from "./records";

export function ffmpegText(ffmpeg: FfmpegView): string {
  return ffmpeg.system
    ? translate("convert.systemFfmpeg", { version: ffmpeg.version, path: ffmpeg.path })
    : translate("convert.ownFfmpeg", { version: ffmpeg.version });
}

/** The ffmpeg member of a conversion view as received, or null when it names none that can be used. */
export function ffmpegOf(view: unknown): FfmpegView | null {
  if (view === null || typeof view !== "object") return null;
  const ffmpeg = (view as { ffmpeg?: unknown }).ffmpeg;
  if (ffmpeg === null || typeof ffmpeg !== "object") return null;
  const f = ffmpeg as Record<string, unknown>;
  if (typeof f.version !== "string") return null;
  if (f.system === true) return typeof f.path === "string" ? { system: true, version: f.version, path: f.path } : null;
  return {
    system: false,
    version: f.version,
    installedAt: typeof f.installedAt === "number" ? f.installedAt : 0,
    sizeBytes: typeof f.sizeBytes === "number" ? f.sizeBytes : 0,
  };
}
