import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, test, vi } from "vitest";
import type { ProjectView, Track } from "../../stores/project";
import { Fader } from "./Fader";
import { joinSemitones, splitSemitones, tempoSummary } from "./values";
import { defaultRate, effective, estimateBytes } from "./ExportDialog";
import { RecoveryBanner } from "./RecoveryBanner";
import { zoomIn, zoomOut } from "./StudioMixer";
import { firstFit, followScroll, laneBars, rulerRelease, tickLabel, ticks, tickStep } from "./timeline";
import { translate } from "../../i18n";

function track(id: string, patch: Partial<Track> = {}, rate = 48000, ms = 60_000): Track {
  return {
    id,
    name: id,
    source: { path: `/m/${id}.wav`, sha256: id, durationMs: ms, sampleRate: rate, channels: 2 },
    gainDb: 0,
    pan: 0,
    mute: false,
    solo: false,
    ...patch,
  };
}

function view(tracks: Track[], patch: Partial<ProjectView> = {}, speed = 1): ProjectView {
  return {
    path: "/p",
    document: {
      schemaVersion: 1,
      id: "p",
      name: "P",
      createdAt: 0,
      modifiedAt: 0,
      masterDb: 0,
      playhead: 0,
      looped: null,
      tracks,
      speed,
      semitones: 0,
      origin: null,
      mastering: null,
    },
    dirty: false,
    canUndo: false,
    canRedo: false,
    savedAt: null,
    autosavedAt: null,
    autosaveError: null,
    recoverable: null,
    missing: [],
    unlistedTakes: [],
    ...patch,
  };
}

describe("transposition", () => {
  test.each([
    [0.5, [1, -50]],
    [-0.5, [0, -50]],
    [2.25, [2, 25]],
    [-1.75, [-2, 25]],
    [0, [0, 0]],
    [12, [12, 0]],
  ])("splitSemitones(%d) = %j", (value, expected) => {
    expect(splitSemitones(value)).toEqual(expected);
  });

  test("joining clamps to twelve semitones either way", () => {
    expect(joinSemitones(12, 50)).toBe(12);
    expect(joinSemitones(-12, -50)).toBe(-12);
    expect(joinSemitones(3, -25)).toBeCloseTo(2.75, 12);
  });

  test("the tempo button's summary", () => {
    expect(tempoSummary(1, 0, translate)).toBe("");
    expect(tempoSummary(1.25, -2, translate)).toBe("125 %, \u22122 demi-tons");
    expect(tempoSummary(1, 0.5, translate)).toBe("+0,5 demi-ton");
  });
});

describe("export choices", () => {
  test.each([
    [[44100], 44100],
    [[48000, 96000], 96000],
    [[192000], 96000],
    [[], 44100],
  ])("defaultRate(%j) = %d", (rates, expected) => {
    expect(defaultRate(rates)).toBe(expected);
  });

  test.each([
    ["wav", "pcm24", 256, 60, 48000, 17_280_068],
    ["mp3", "pcm24", 320, 60, 48000, 2_400_000],
    ["flac", "pcm16", 256, 60, 44100, 6_350_400],
  ] as const)("estimateBytes %s %s", (codec, format, bitrate, seconds, rate, expected) => {
    expect(estimateBytes(codec, format, bitrate, seconds, rate)).toBeCloseTo(expected, 6);
  });

  test("MP3 after 96 kHz gives 48 kHz and FLAC after float gives 24 bits; WAV brings both back; no ffmpeg means WAV", () => {
    const v = view([track("a", {}, 96000)]);
    const chosen = { codec: "mp3" as const, format: "float32" as const, bitrate: 256, rate: 96000 };
    expect(effective(chosen, true, v)).toMatchObject({ codec: "mp3", rate: 48000 });
    expect(effective({ ...chosen, codec: "flac" }, true, v)).toMatchObject({ format: "pcm24", rate: 96000 });
    expect(effective({ ...chosen, codec: "wav" }, true, v)).toMatchObject({
      format: "float32",
      rate: 96000,
      encode: null,
    });
    expect(effective(chosen, false, v)).toMatchObject({ codec: "wav", encode: null });
    expect(effective({ ...chosen, codec: "flac", format: "pcm16" }, true, v).encode).toEqual({
      codec: "flac",
      bitrate: 256,
      sampleRate: null,
      depth: "s16",
      channels: "keep",
      compression: 5,
    });
  });

  test("speed halves the duration; a muted missing track does not block, an audible one does", () => {
    const fast = view([track("a")], {}, 2);
    expect(effective({ codec: "wav", format: "pcm24", bitrate: 256, rate: 48000 }, false, fast).seconds).toBe(30);
    const mutedMissing = view([track("a"), track("b", { mute: true })], { missing: ["b"] });
    expect(effective({ codec: "wav", format: "pcm24", bitrate: 256, rate: 48000 }, false, mutedMissing).blocked).toBe(
      false,
    );
    const audibleMissing = view([track("a"), track("b")], { missing: ["b"] });
    const e = effective({ codec: "wav", format: "pcm24", bitrate: 256, rate: 48000 }, false, audibleMissing);
    expect([e.blocked, e.missing?.id]).toEqual([true, "b"]);
    expect(
      effective({ codec: "wav", format: "pcm24", bitrate: 256, rate: 48000 }, false, view([track("a", { mute: true })]))
        .blocked,
    ).toBe(true);
  });
});

describe("timeline", () => {
  test.each([
    [200, 0.5],
    [100, 1],
    [79, 2],
    [2, 60],
    [0.05, 1200],
  ])("tickStep at %d px/s = %d s", (zoom, step) => {
    expect(tickStep(zoom)).toBe(step);
  });

  test("ticks come from integer indices: majors every fourth, tenths labels below a second, no drift far out", () => {
    const near = ticks(0, 200, 400);
    expect(near.filter((t) => t.major).map((t) => t.label)).toEqual(["0:00.0", "0:00.5", "0:01.0", "0:01.5"]);
    expect(near.length).toBe(16);
    expect(near[1]).toMatchObject({ major: false, x: 25.5 });
    // Far into a long project a sum of 0.125 steps would have drifted; an index does not.
    const far = ticks(3600 * 200 + 1, 200, 200);
    expect(far.slice(0, 2).map((t) => t.seconds)).toEqual([3600, 3600.125]);
    expect(far.filter((t) => t.major).map((t) => t.label)).toEqual(["1:00:00.0", "1:00:00.5", "1:00:01.0"]);
    expect(tickLabel(61, 1)).toBe("1:01");
  });

  test.each([
    ["a click under 4 px seeks", 10, 10.015, { seek: 10 }],
    ["a drag draws a loop", 10, 12, { loop: [10, 12] }],
    ["right to left gives the same loop", 12, 10, { loop: [10, 12] }],
  ])("%s", (_, a, b, expected) => {
    expect(rulerRelease(a, b, 200)).toEqual(expected);
  });

  test("first fit and follow", () => {
    expect(firstFit(1040, Math.max(0.5, 1))).toBe(240);
    expect(firstFit(1040, 100)).toBe(10);
    expect(firstFit(100, 10_000)).toBe(2);
    expect(followScroll(10, 100, 0, 1000)).toBe(900);
    expect(followScroll(5, 100, 0, 1000)).toBeNull();
    expect(followScroll(1, 100, 500, 1000)).toBe(0);
  });

  test("lane bars cover the visible width only and stop at the source's end", () => {
    // 100 peak bytes per second; 100 px per second: one byte per px.
    const data = Uint8Array.from({ length: 200 }, (_, i) => i);
    const bars = laneBars(data, 51200, 2, 0, 100, 600);
    expect(bars.length).toBe(67);
    expect(bars.slice(0, 3)).toEqual([
      { x: 0, m: 2 },
      { x: 3, m: 5 },
      { x: 6, m: 8 },
    ]);
    expect(laneBars(data, 51200, 2, 150, 100, 60)[0]).toEqual({ x: 0, m: 152 });
  });

  test("zoom buttons stay within 2 and 240 px/s", () => {
    expect(zoomOut(2)).toBe(2);
    expect(zoomIn(200)).toBe(240);
    expect(zoomIn(20)).toBe(30);
  });
});

describe("Fader", () => {
  test("a pointer press opens one gesture for the drag; keys and double-click carry none", () => {
    vi.spyOn(performance, "now").mockReturnValue(1234.5);
    const changes: [number, string | undefined][] = [];
    const { rerender } = render(
      <Fader
        label="Volume de A"
        value={-3.5}
        min={-60}
        max={12}
        step={0.5}
        neutral={0}
        text="−3,5 dB"
        onChange={(v, g) => changes.push([v, g])}
      />,
    );
    const slider = screen.getByRole("slider", { name: "Volume de A" });
    expect(slider.getAttribute("aria-valuetext")).toBe("−3,5 dB");
    fireEvent.pointerDown(slider);
    fireEvent.change(slider, { target: { value: "-3" } });
    fireEvent.change(slider, { target: { value: "-2" } });
    fireEvent.pointerUp(window);
    fireEvent.change(slider, { target: { value: "-1.5" } });
    rerender(
      <Fader
        label="Volume de A"
        value={-1.5}
        min={-60}
        max={12}
        step={0.5}
        neutral={0}
        text="−1,5 dB"
        onChange={(v, g) => changes.push([v, g])}
      />,
    );
    fireEvent.doubleClick(slider);
    expect(changes).toEqual([
      [-3, "Volume de A:1234.5"],
      [-2, "Volume de A:1234.5"],
      [-1.5, undefined],
      [0, undefined],
    ]);
  });
});

describe("the recovery banner", () => {
  test.each([
    [
      ["media/Chant - prise 3.wav"],
      "Une prise enregistrée dans ce projet n'a pas été ajoutée à ses pistes : « Chant - prise 3.wav ».",
      "Ajouter la prise",
    ],
    [
      ["media/Chant - prise 3.wav", "media/Basse - prise 1 (2).wav"],
      "2 prises enregistrées dans ce projet n'ont pas été ajoutées à ses pistes : « Chant - prise 3.wav », « Basse - prise 1 (2).wav ».",
      "Ajouter les prises",
    ],
  ])("offers %j by their file names", (takes, sentence, add) => {
    render(<RecoveryBanner view={view([], { unlistedTakes: takes })} />);
    expect(screen.getByRole("alert").textContent).toContain(sentence);
    expect(screen.getByRole("button", { name: add })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Ignorer" }).getAttribute("title")).toBe(
      "Les fichiers restent dans le dossier media du projet.",
    );
  });

  test("shows nothing without an offer", () => {
    const { container } = render(<RecoveryBanner view={view([])} />);
    expect(container.textContent).toBe("");
  });
});
