// The licence list of the components: large, so it is its own chunk, fetched when the notices page opens
// and then kept by the script loader for the rest of the run.

export type Ecosystem = "backend" | "native" | "model" | "interface";

export interface NoticePackage {
  ecosystem: Ecosystem;
  name: string;
  version: string;
  license: string;
  url: string;
  /** Names the package's own does not say: its source project, its library files ("ffmpeg", "libc.so.6"). */
  covers?: string[];
  texts: number[];
}

export interface Notices {
  extra: string;
  packages: NoticePackage[];
  texts: string[];
}

export function loadNotices(): Promise<Notices> {
  return import("../notices.json").then((m) => m.default as Notices);
}
