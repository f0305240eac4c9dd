// The open project's mix rendered to a file: the name proposed in the save dialog, the job it queues, the
// encoder a format beyond WAV needs, and the written file shown in the file manager.
import { translate } from "../../i18n";
import { ffmpegOf } from "../../core/ffmpeg";
import { call } from "../../core/ipc";
import type { Codec } from "../../core/records";
import { useSettings } from "../settings";
import type { ProjectKit } from "./kit";
import type { ProjectState } from "./state";

export const CODEC_EXT: Readonly<Record<Codec, string>> = Object.freeze({
  mp3: "mp3",
  aac: "m4a",
  ogg: "ogg",
  flac: "flac",
  alac: "m4a",
  wav: "wav",
  aiff: "aiff",
});

/** Characters a file name cannot hold on every system the projects travel to. */
export function fileSafeName(name: string): string {
  return name.replace(/[<>:"/\\|?*]/g, "_");
}

/** The export's proposed path: the exports folder joined with "/" (never doubled), or the bare name. */
export function proposedExportPath(exportsDir: string, name: string, ext: string): string {
  const file = `${fileSafeName(name)}.${ext}`;
  if (exportsDir === "") return file;
  return exportsDir.endsWith("/") ? `${exportsDir}${file}` : `${exportsDir}/${file}`;
}

type MixExport = Pick<ProjectState, "renderAudio" | "encoder" | "revealExport" | "dismissExport">;

export function mixExportActions({ set, get, guard }: ProjectKit): MixExport {
  return {
    async renderAudio(format, rate, encode = null) {
      const view = get().current;
      if (!view) return false;
      const codec: Codec = encode?.codec ?? "wav";
      const ext = CODEC_EXT[codec];
      // The dialog that asked says why it was refused; the studio behind it does not say it again.
      const dest = await guard(
        () =>
          call("plugin:dialog|save", {
            title: translate("export.title"),
            defaultPath: proposedExportPath(useSettings.getState().settings.exportsDir, view.document.name, ext),
            filters: [
              { name: translate("export.files", { format: translate(`export.codec.${codec}`) }), extensions: [ext] },
            ],
          }),
        "exportError",
      );
      if (!dest.ok || !dest.value) return false;
      const target = dest.value;
      const queued = await guard(
        () => call("project_render", { path: view.path, dest: target, format, rate, encode: encode ?? null }),
        "exportError",
      );
      if (queued.ok) set({ exportJob: { id: queued.value, dest: target } });
      return queued.ok;
    },

    async encoder() {
      try {
        return ffmpegOf(await call("convert_view"));
      } catch {
        return null;
      }
    },

    async revealExport() {
      const job = get().exportJob;
      if (job) await guard(() => call("project_render_reveal", { id: job.id }));
    },

    dismissExport() {
      set({ exportJob: null });
    },
  };
}
