// The timeline's arithmetic, apart from the drawing so that it can be checked on its own.
import { formatClock } from "../../core/format";
import type { ProjectView } from "../../stores/project";

export const RULER_H = 30;
export const LANE_H = 96;
export const HEADER_W = 296;
export const ZOOM_MIN = 2;
export const ZOOM_MAX = 240;
export const BAR = 2;
export const GAP = 1;

const STEPS = [0.1, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600];

export function clampZoom(zoom: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom));
}

/** The longest source, and never under one second. */
export function projectDuration(view: ProjectView): number {
  let longest = 0;
  for (const t of view.document.tracks) longest = Math.max(longest, t.source.durationMs / 1000);
  return Math.max(1, longest);
}

export function firstFit(viewportWidth: number, duration: number): number {
  return clampZoom((viewportWidth - 40) / duration);
}

export function tickStep(zoom: number): number {
  for (const step of STEPS) if (step * zoom >= 80) return step;
  return 1200;
}

export interface Tick {
  x: number;
  seconds: number;
  major: boolean;
  label: string | null;
}

/**
 * The ticks across the visible width. Each tick's time comes from its integer index (k x minor) and
 * majors are every fourth index, so no addition drifts and 1.5 s reads "0:01.5".
 */
export function ticks(scrollLeft: number, zoom: number, width: number): Tick[] {
  const step = tickStep(zoom);
  const minor = step / 4;
  const out: Tick[] = [];
  for (let k = Math.floor(scrollLeft / zoom / minor); ; k++) {
    const seconds = k * minor;
    const x = seconds * zoom - scrollLeft;
    if (x >= width) break;
    const major = k % 4 === 0;
    out.push({ x: Math.round(x) + 0.5, seconds, major, label: major ? tickLabel(seconds, step) : null });
  }
  return out;
}

export function tickLabel(seconds: number, step: number): string {
  if (step >= 1) return formatClock(Math.round(seconds));
  const tenths = Math.round(seconds * 10);
  return `${formatClock(Math.floor(tenths / 10))}.${tenths % 10}`;
}

/** Under 4 px of movement on the ruler is a click (a seek); more draws a loop. */
export function rulerRelease(a: number, b: number, zoom: number): { seek: number } | { loop: [number, number] } {
  const [from, to] = a <= b ? [a, b] : [b, a];
  if ((to - from) * zoom < 4) return { seek: from };
  return { loop: [from, to] };
}

/** The new scroll offset that keeps the playhead in view while playing, or null to leave it. */
export function followScroll(head: number, zoom: number, scrollLeft: number, width: number): number | null {
  const x = head * zoom - scrollLeft;
  if (x > width - 24 || x < 0) return Math.max(0, head * zoom - width * 0.1);
  return null;
}

/** The largest peak byte of each 3 px column of a lane, for the visible width only. */
export function laneBars(
  data: Uint8Array,
  sampleRate: number,
  durationS: number,
  scrollLeft: number,
  zoom: number,
  width: number,
): { x: number; m: number }[] {
  const perSecond = sampleRate / 512;
  const out: { x: number; m: number }[] = [];
  for (let x = 0; x < width; x += BAR + GAP) {
    const from = ((scrollLeft + x) / zoom) * perSecond;
    if (from / perSecond >= durationS) break;
    const to = ((scrollLeft + x + BAR + GAP) / zoom) * perSecond;
    const start = Math.floor(from);
    const end = Math.min(data.length, Math.max(start + 1, Math.floor(to)));
    let m = 0;
    for (let i = start; i < end; i++) if (data[i] > m) m = data[i];
    out.push({ x, m });
  }
  return out;
}
