// Painting of the transport bar's waveform: 2 px bars with 1 px gaps, played bars in the accent gradient,
// the loop band, its markers (or the pending A point) and the play head. Pure over a 2D context.
import { downsample } from "../../stores/library";
import type { Looped } from "../../stores/player";

export interface WaveColours {
  /** The played gradient runs from `from` at the left edge to `to` at the right edge. */
  from: string;
  to: string;
  unplayed: string;
  mark: string;
  band: string;
}

export type PaintContext = Pick<
  CanvasRenderingContext2D,
  "clearRect" | "fillRect" | "beginPath" | "rect" | "fill" | "createLinearGradient" | "fillStyle" | "globalAlpha"
>;

export interface WavePaint {
  width: number;
  height: number;
  duration: number;
  /** Time of the play head in seconds. */
  head: number;
  looped: Looped | null;
  pointA: number | null;
  /** One value in [0, 1] per bar (`barValues`). */
  values: readonly number[];
  colours: WaveColours;
}

export const BAR_WIDTH = 2;
export const BAR_STEP = 3;

export function barCount(width: number): number {
  return Math.max(0, Math.floor((width + 1) / BAR_STEP));
}

/** The bar heights for a width: the peaks reduced to the bars, or a resting line without them. */
export function barValues(peaks: Uint8Array | null, width: number, duration: number): number[] {
  const bars = barCount(width);
  if (peaks === null || peaks.length === 0 || duration <= 0) return new Array<number>(bars).fill(0);
  return downsample(peaks, bars);
}

export function timeToX(t: number, duration: number, width: number): number {
  return duration > 0 ? (t / duration) * width : 0;
}

export function drawWaveform(ctx: PaintContext, p: WavePaint): void {
  const { width, height, duration, colours } = p;
  const x = (t: number) => timeToX(t, duration, width);
  const headX = x(p.head);
  ctx.clearRect(0, 0, width, height);
  ctx.globalAlpha = 1;

  if (p.looped !== null) {
    ctx.globalAlpha = 0.16;
    ctx.fillStyle = colours.band;
    ctx.fillRect(x(p.looped[0]), 0, x(p.looped[1]) - x(p.looped[0]), height);
  }

  // Two paths, one per colour: a hundred bars cost two fills, not a hundred.
  const span = height - 6;
  const played: [number, number][] = [];
  const rest: [number, number][] = [];
  p.values.forEach((v, i) => {
    const h = Math.max(1.5, v * span);
    const left = i * BAR_STEP;
    (left < headX ? played : rest).push([left, h]);
  });
  const paint = (bars: [number, number][], style: string | CanvasGradient, alpha: number) => {
    if (bars.length === 0) return;
    ctx.globalAlpha = alpha;
    ctx.fillStyle = style;
    ctx.beginPath();
    for (const [left, h] of bars) ctx.rect(left, (height - h) / 2, BAR_WIDTH, h);
    ctx.fill();
  };
  if (played.length > 0) {
    const gradient = ctx.createLinearGradient(0, 0, width, 0);
    gradient.addColorStop(0, colours.from);
    gradient.addColorStop(1, colours.to);
    paint(played, gradient, 1);
  }
  paint(rest, colours.unplayed, 0.55);

  ctx.globalAlpha = 1;
  ctx.fillStyle = colours.mark;
  const marks = p.looped !== null ? [p.looped[0], p.looped[1]] : p.pointA !== null ? [p.pointA] : [];
  for (const t of marks) ctx.fillRect(x(t) - 0.5, 0, 1, height);
  if (duration > 0) ctx.fillRect(Math.min(width - 2, headX), 0, 2, height);
}
