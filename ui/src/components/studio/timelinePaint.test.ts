import { describe, expect, test } from "vitest";
import { recordingContext } from "../../test/canvas";
import { projectTrack } from "../../test/records";
import type { Track } from "../../core/records";
import { LANE_H, RULER_H } from "./timeline";
import { drawLanes, drawPlayhead, drawRuler, orderedLoop, type TimelineColours } from "./timelinePaint";

const colours: TimelineColours = {
  rule: "rule",
  danger: "danger",
  raised: "raised",
  ink: "ink",
  inkMuted: "muted",
  inkFaint: "faint",
  violet: "violet",
  blue: "blue",
  tones: ["tone0", "tone1", "tone2"],
};

// 100 peak bytes a second at 51.2 kHz (one per 512 frames), all at full scale: every bar is full height.
const FULL = new Uint8Array(1000).fill(255);

function lanes(
  tracks: Track[],
  patch: { scrollTop?: number; loop?: [number, number] | null; missing?: string[] } = {},
) {
  const { context, painted } = recordingContext();
  drawLanes(context, {
    width: 300,
    height: 2 * LANE_H,
    scrollLeft: 0,
    scrollTop: patch.scrollTop ?? 0,
    zoom: 100,
    tracks,
    missing: patch.missing ?? [],
    peaksOf: () => FULL,
    loop: patch.loop ?? null,
    missingText: "Fichier introuvable",
    colours,
  });
  return painted;
}

/** The waveform bars of the lane whose top is `top`: their colour and opacity, once each. */
function barStyles(painted: ReturnType<typeof lanes>, top: number) {
  const mid = top + LANE_H / 2;
  const bars = painted.filter(
    (p) => p.op === "fillRect" && p.args[2] === 2 && p.args[1] < mid && p.args[1] + p.args[3] > mid,
  );
  return [...new Set(bars.map((b) => `${String(b.fillStyle)}@${b.alpha}`))];
}

describe("timeline lanes", () => {
  test.each([
    ["audible tracks take their tone", [{}, {}], ["tone0@0.95"], ["tone1@0.95"]],
    ["a muted track is faint", [{ mute: true }, {}], ["faint@0.45"], ["tone1@0.95"]],
    ["a solo silences the others", [{}, { solo: true }], ["faint@0.45"], ["tone1@0.95"]],
  ])("%s", (_, patches, first, second) => {
    const painted = lanes(patches.map((patch, i) => projectTrack(`t${i}`, patch)));
    expect(barStyles(painted, 0)).toEqual(first);
    expect(barStyles(painted, LANE_H)).toEqual(second);
  });

  test("a missing source shows its text and the danger band, never a waveform", () => {
    const painted = lanes([projectTrack("t0"), projectTrack("t1")], { missing: ["t0"] });
    expect(painted.filter((p) => p.op === "fillText")).toEqual([
      expect.objectContaining({ text: "Fichier introuvable", args: [16, LANE_H / 2 + 4], fillStyle: "danger" }),
    ]);
    expect(painted).toContainEqual(
      expect.objectContaining({ op: "fillRect", args: [0, 6, 300, LANE_H - 13], alpha: 0.08 }),
    );
    expect(barStyles(painted, 0)).toEqual([]);
    expect(barStyles(painted, LANE_H)).toEqual(["tone1@0.95"]);
  });

  test("a lane scrolled out of view paints nothing; the loop band spans the whole height", () => {
    const painted = lanes([projectTrack("t0"), projectTrack("t1"), projectTrack("t2")], {
      scrollTop: LANE_H + 1,
      loop: [0.5, 2],
    });
    // Lanes 1 and 2 are in view (lane 1 partly), lane 0 is above it.
    expect(painted.filter((p) => p.op === "roundRect").map((p) => p.args[1])).toEqual([5, LANE_H + 5]);
    const band = painted.filter((p) => p.fillStyle === "violet");
    expect(band.map((p) => [p.args, p.alpha])).toEqual([
      [[50, 0, 150, 2 * LANE_H], 0.1],
      [[50, 0, 1, 2 * LANE_H], 0.6],
      [[200, 0, 1, 2 * LANE_H], 0.6],
    ]);
  });
});

describe("timeline ruler and playhead", () => {
  test("ticks, the loop bar and the head mark at the head's time", () => {
    const { context, painted } = recordingContext();
    drawRuler(context, { width: 400, scrollLeft: 50, zoom: 100, head: 3, loop: [1, 2], colours });
    // At 100 px a second the step is 1 s: labels every second, from the first one in view.
    expect(painted.filter((p) => p.op === "fillText").map((p) => p.text)).toEqual(["0:01", "0:02", "0:03", "0:04"]);
    expect(painted).toContainEqual(expect.objectContaining({ op: "fillRect", args: [50, RULER_H - 4, 100, 4] }));
    expect(painted.at(-1)).toMatchObject({ op: "fillRect", args: [249, 0, 2, RULER_H], fillStyle: "ink" });
  });

  test.each([
    ["stops at the last lane", 2, 0, 2 * LANE_H],
    ["follows the vertical scroll", 2, 40, 2 * LANE_H - 40],
    ["never runs past the view", 10, 0, 300],
  ])("the playhead %s", (_, trackCount, scrollTop, height) => {
    const { context, painted } = recordingContext();
    drawPlayhead(context, { height: 300, scrollLeft: 100, scrollTop, zoom: 50, head: 4, trackCount, colour: "ink" });
    expect(painted).toEqual([expect.objectContaining({ op: "fillRect", args: [99, 0, 2, height], fillStyle: "ink" })]);
  });

  test("a loop drawn right to left is the same loop", () => {
    expect(orderedLoop(6, 2)).toEqual([2, 6]);
    expect(orderedLoop(2, 6)).toEqual([2, 6]);
  });
});
