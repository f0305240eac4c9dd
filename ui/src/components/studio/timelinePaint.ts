// Painting of the studio's timeline: the lanes (one per track, its waveform and the loop band), the ruler
// (ticks, loop bar, playhead mark) and the playhead over the lanes. Pure over a 2D context and colours
// resolved by the caller, so each painting can be checked on its own.
import type { Track } from "../../core/records";
import { LANE_H, laneBars, RULER_H, ticks } from "./timeline";

export interface TimelineColours {
  rule: string;
  danger: string;
  raised: string;
  ink: string;
  inkMuted: string;
  inkFaint: string;
  violet: string;
  blue: string;
  /** One per track, in turn. */
  tones: readonly string[];
}

export type TimelineContext = Pick<
  CanvasRenderingContext2D,
  | "fillRect"
  | "fillText"
  | "beginPath"
  | "roundRect"
  | "fill"
  | "moveTo"
  | "lineTo"
  | "closePath"
  | "createLinearGradient"
  | "fillStyle"
  | "globalAlpha"
  | "font"
>;

export const FONT_LABEL = "500 11px 'Onest Variable', sans-serif";
export const FONT_LANE = "500 13px 'Onest Variable', sans-serif";

/** The visible part of the timeline: its size in pixels, how far it is scrolled, and pixels per second. */
export interface TimelineView {
  width: number;
  height: number;
  scrollLeft: number;
  scrollTop: number;
  zoom: number;
}

export interface LanesPaint extends TimelineView {
  tracks: readonly Track[];
  missing: readonly string[];
  /** The track's peaks, when read. */
  peaksOf(track: Track): Uint8Array | undefined;
  loop: readonly [number, number] | null;
  missingText: string;
  colours: TimelineColours;
}

/** A loop being drawn, in order, whichever way the pointer went. */
export function orderedLoop(from: number, to: number): [number, number] {
  return [Math.min(from, to), Math.max(from, to)];
}

export function drawLanes(ctx: TimelineContext, p: LanesPaint): void {
  const { width, height, scrollLeft, scrollTop, zoom, tracks, colours } = p;
  const anySolo = tracks.some((x) => x.solo);
  tracks.forEach((track, i) => {
    const top = i * LANE_H - scrollTop;
    if (top + LANE_H < 0 || top > height) return;
    const mid = top + LANE_H / 2;
    ctx.globalAlpha = 1;
    ctx.fillStyle = colours.rule;
    ctx.fillRect(0, top + LANE_H - 1, width, 1);
    if (p.missing.includes(track.id)) {
      ctx.globalAlpha = 0.08;
      ctx.fillStyle = colours.danger;
      ctx.fillRect(0, top + 6, width, LANE_H - 13);
      ctx.globalAlpha = 1;
      ctx.fillStyle = colours.danger;
      ctx.font = FONT_LANE;
      ctx.fillText(p.missingText, 16, mid + 4);
      return;
    }
    const silent = track.mute || (anySolo && !track.solo);
    const seconds = track.source.durationMs / 1000;
    const x0 = Math.max(0, -scrollLeft);
    const x1 = Math.min(width, seconds * zoom - scrollLeft);
    if (x1 > x0) {
      ctx.globalAlpha = silent ? 0.4 : 0.7;
      ctx.fillStyle = colours.raised;
      ctx.beginPath();
      ctx.roundRect(x0, top + 6, x1 - x0, LANE_H - 13, 8);
      ctx.fill();
    }
    const data = p.peaksOf(track);
    if (data && data.length > 0) {
      ctx.globalAlpha = silent ? 0.45 : 0.95;
      ctx.fillStyle = silent ? colours.inkFaint : colours.tones[i % colours.tones.length];
      for (const { x, m } of laneBars(data, track.source.sampleRate, seconds, scrollLeft, zoom, width)) {
        const h = Math.max(1, (m / 255) * (LANE_H / 2 - 12));
        ctx.fillRect(x, mid - h, 2, h * 2);
      }
    }
  });
  if (p.loop) {
    const a = p.loop[0] * zoom - scrollLeft;
    const b = p.loop[1] * zoom - scrollLeft;
    ctx.fillStyle = colours.violet;
    ctx.globalAlpha = 0.1;
    ctx.fillRect(a, 0, b - a, height);
    ctx.globalAlpha = 0.6;
    ctx.fillRect(a, 0, 1, height);
    ctx.fillRect(b, 0, 1, height);
  }
  ctx.globalAlpha = 1;
}

export interface RulerPaint {
  width: number;
  scrollLeft: number;
  zoom: number;
  /** The playhead's time in seconds. */
  head: number;
  loop: readonly [number, number] | null;
  colours: TimelineColours;
}

/** The head's mark on the ruler: a triangle this tall at its top. */
const HEAD_MARK_H = 9;
// The labels' baseline: their digits stand below the head's mark, so that the head resting on a tick
// (at 0:00, where it was placed) leaves the label beside it whole.
const LABEL_BASELINE = HEAD_MARK_H + 10;

export function drawRuler(ctx: TimelineContext, p: RulerPaint): void {
  const { width, scrollLeft, zoom, colours } = p;
  const x = p.head * zoom - scrollLeft;
  ctx.font = FONT_LABEL;
  for (const tick of ticks(scrollLeft, zoom, width)) {
    ctx.globalAlpha = tick.major ? 0.9 : 0.5;
    ctx.fillStyle = tick.major ? colours.inkMuted : colours.inkFaint;
    const h = tick.major ? 12 : 6;
    ctx.fillRect(tick.x - 0.5, RULER_H - h, 1, h);
    if (tick.label) ctx.fillText(tick.label, tick.x + 4, LABEL_BASELINE);
  }
  ctx.globalAlpha = 1;
  if (p.loop) {
    const gradient = ctx.createLinearGradient(0, 0, width, 0);
    gradient.addColorStop(0, colours.violet);
    gradient.addColorStop(1, colours.blue);
    ctx.fillStyle = gradient;
    ctx.fillRect(p.loop[0] * zoom - scrollLeft, RULER_H - 4, (p.loop[1] - p.loop[0]) * zoom, 4);
  }
  ctx.fillStyle = colours.rule;
  ctx.fillRect(0, RULER_H - 1, width, 1);
  ctx.fillStyle = colours.ink;
  ctx.beginPath();
  ctx.moveTo(x - 6, 0);
  ctx.lineTo(x + 6, 0);
  ctx.lineTo(x, HEAD_MARK_H);
  ctx.closePath();
  ctx.fill();
  ctx.fillRect(x - 1, 0, 2, RULER_H);
}

/** The playhead over the lanes, down to the last lane (or the bottom of the view). */
export function drawPlayhead(
  ctx: TimelineContext,
  p: {
    height: number;
    scrollLeft: number;
    scrollTop: number;
    zoom: number;
    head: number;
    trackCount: number;
    colour: string;
  },
): void {
  const x = p.head * p.zoom - p.scrollLeft;
  ctx.fillStyle = p.colour;
  ctx.fillRect(x - 1, 0, 2, Math.min(p.height, p.trackCount * LANE_H - p.scrollTop));
}
