// The transport bar's waveform of a whole project: 64 tracks of ten-minute sources reduced to 4000
// points (goal: under 15 ms); beside it, one plain pass over the same bytes, the least any reduction does.
import { bench, describe } from "vitest";
import { compositePeaks, peakKey, type ProjectView, type Track } from "./project";

const RATE = 44_100;
const SECONDS = 600;
const length = Math.ceil((SECONDS * RATE) / 512);
const tracks: Track[] = Array.from({ length: 64 }, (_, i) => ({
  id: `t${i}`,
  name: `Piste ${i}`,
  source: { path: `/m/${i}.wav`, sha256: `h${i}`, durationMs: SECONDS * 1000, sampleRate: RATE, channels: 2 },
  gainDb: 0,
  pan: 0,
  mute: false,
  solo: false,
}));
const peaks = new Map(
  tracks.map((t, i) => [peakKey(t.id, t.source.sha256), Uint8Array.from({ length }, (_, k) => (k * 31 + i) % 256)]),
);
const view = {
  path: "/p",
  document: { tracks },
  missing: [],
} as unknown as ProjectView;

describe("compositePeaks, 64 tracks of 10 minutes", () => {
  bench("4000 points", () => {
    compositePeaks(view, peaks, SECONDS);
  });
  bench("reference: one max pass over every byte", () => {
    let top = 0;
    for (const data of peaks.values()) for (let k = 0; k < data.length; k++) if (data[k] > top) top = data[k];
    if (top < 0) throw new Error("unreachable");
  });
});
