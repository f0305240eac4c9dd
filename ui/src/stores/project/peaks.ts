// The open project's waveforms: each track's peaks fetched once per source, and the one overview of the
// whole mix that the transport bar draws.
import { call } from "../../core/ipc";
import type { ProjectView } from "../../core/records";
import type { GetProject, SetProject } from "./state";

export const PEAK_FRAMES = 512;
export const COMPOSITE_POINTS = 4000;

export function peakKey(trackId: string, sha256: string): string {
  return `${trackId}:${sha256}`;
}

/** One waveform for the whole project: the loudest audible track at each point. */
export function compositePeaks(
  view: ProjectView | null,
  peaks: ReadonlyMap<string, Uint8Array>,
  duration: number,
  size: number = COMPOSITE_POINTS,
): Uint8Array {
  const out = new Uint8Array(size);
  if (!view || !(duration > 0)) return out;
  const tracks = view.document.tracks;
  const anySolo = tracks.some((t) => t.solo);
  for (const track of tracks) {
    if (track.mute || (anySolo && !track.solo)) continue;
    const data = peaks.get(peakKey(track.id, track.source.sha256));
    if (!data || data.length === 0) continue;
    const perSecond = track.source.sampleRate / PEAK_FRAMES;
    for (let i = 0; i < size; i++) {
      const from = Math.floor(((i * duration) / size) * perSecond);
      const to = Math.max(from + 1, Math.floor((((i + 1) * duration) / size) * perSecond));
      const end = Math.min(to, data.length);
      let top = out[i];
      for (let k = from; k < end; k++) if (data[k] > top) top = data[k];
      out[i] = top;
    }
  }
  return out;
}

/**
 * Asks for the peaks of every track of the view not yet held or asked for (an empty entry marks the
 * question); a missing source has none. A failed question leaves no entry, so the next view asks again.
 */
export function fetchPeaks(set: SetProject, get: GetProject, view: ProjectView): void {
  for (const track of view.document.tracks) {
    const key = peakKey(track.id, track.source.sha256);
    if (get().peaks.has(key) || view.missing.includes(track.id)) continue;
    set((s) => ({ peaks: new Map(s.peaks).set(key, new Uint8Array(0)) }));
    call("project_track_peaks", { trackId: track.id }).then(
      (bytes) => {
        const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes as ArrayBuffer | number[]);
        set((s) => ({ peaks: new Map(s.peaks).set(key, data) }));
      },
      () => {
        set((s) => {
          const next = new Map(s.peaks);
          next.delete(key);
          return { peaks: next };
        });
      },
    );
  }
}
