// One painting of a 300 px waveform (goal: under 1 ms), into a context that does nothing, so that what is
// measured is ours; beside it, the least any painter of 100 bars does.
import { bench, describe } from "vitest";
import { barValues, drawWaveform, type PaintContext } from "./waveform";

const noop = () => undefined;
const context = {
  clearRect: noop,
  fillRect: noop,
  beginPath: noop,
  rect: noop,
  fill: noop,
  createLinearGradient: () => ({ addColorStop: noop }),
  fillStyle: "",
  globalAlpha: 1,
} as unknown as PaintContext;

// Three minutes at 44.1 kHz: one byte per 512 frames.
const peaks = Uint8Array.from({ length: Math.ceil((180 * 44_100) / 512) }, (_, i) => (i * 37) % 256);
const colours = { from: "#ff8f5e", to: "#ffc65c", unplayed: "#9298a4", mark: "#f2f3f5", band: "#ff8f5e" };
const values = barValues(peaks, 300, 180);
let head = 0;

describe("waveform, 300 px", () => {
  bench("one painting", () => {
    head = (head + 0.7) % 180;
    drawWaveform(context, {
      width: 300,
      height: 44,
      duration: 180,
      head,
      looped: [30, 60],
      pointA: null,
      values,
      colours,
    });
  });

  bench("one painting after the peaks changed (bars reduced again)", () => {
    head = (head + 0.7) % 180;
    drawWaveform(context, {
      width: 300,
      height: 44,
      duration: 180,
      head,
      looped: [30, 60],
      pointA: null,
      values: barValues(peaks, 300, 180),
      colours,
    });
  });

  bench("reference: 100 rectangles filled one by one", () => {
    for (let i = 0; i < 100; i++) context.fillRect(3 * i, 10, 2, values[i] * 38);
  });
});
