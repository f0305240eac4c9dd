import { describe, expect, test } from "vitest";
import { translate } from "../i18n";
import {
  formatBpm,
  formatBytes,
  formatClock,
  formatDb,
  formatDuration,
  formatKeyName,
  formatLength,
  formatKeyShort,
  formatPan,
  formatRelative,
  transposeKey,
} from "./format";

const NNBSP = "\u202F";

describe("formatters", () => {
  test.each([
    [0, "0 o"],
    [-5, "0 o"],
    [1023, `1${NNBSP}023 o`],
    [1536, "1,5 Ko"],
    [1_048_576, "1 Mo"],
    [1_048_575, `1${NNBSP}024 Ko`],
    [157_286_400, "150 Mo"],
    [99.96 * 1024, "100 Ko"],
    [1_572_864, "1,5 Mo"],
    [5 * 1024 ** 3, "5 Go"],
    [2048 * 1024 ** 4, `2${NNBSP}048 To`],
  ])("formatBytes(%d) = %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  test.each([
    [12_000, "12 s"],
    [185_000, "3 min 05 s"],
    [3_720_000, "1 h 02 min"],
    [3_599_600, "1 h 00 min"],
    [59_600, "1 min 00 s"],
    [-4000, "0 s"],
    [0, "0 s"],
    // Short, not nothing.
    [400, "< 1 s"],
    [500, "1 s"],
  ])("formatDuration(%d) = %s", (ms, text) => expect(formatDuration(ms)).toBe(text));

  test.each([
    [7.9, "0:07"],
    [225, "3:45"],
    [3725, "1:02:05"],
    [-3, "0:00"],
  ])("formatClock(%d) = %s", (s, text) => expect(formatClock(s)).toBe(text));

  test.each([
    [0.05, "< 1 s"],
    [0.999, "< 1 s"],
    [0, "0:00"],
    [1, "0:01"],
    [225, "3:45"],
    [Number.NaN, "0:00"],
  ])("formatLength(%d) = %s", (s, text) => expect(formatLength(s)).toBe(text));

  test.each([
    [0, "0,0 dB"],
    [-3.5, "\u22123,5 dB"],
    [6, "+6,0 dB"],
    [-0.04, "\u22120,0 dB"],
    [0.05, "+0,1 dB"],
  ])("formatDb(%d) = %s", (db, text) => expect(formatDb(db)).toBe(text));

  test.each([
    [-0.3, "G 30"],
    [0.004, "C"],
    [1, "D 100"],
    [0.005, "D 1"],
  ])("formatPan(%d) = %s", (pan, text) => expect(formatPan(pan, "C", "G", "D")).toBe(text));

  test.each([
    [20, 0, "G♯m"],
    [8, 0, "A♭"],
    [9, 3, "C"],
    [0, -1, "B"],
    [0, 2.6, "E♭"],
    [14, -3, "Bm"],
  ])("formatKeyShort(%d, %d) = %s", (index, shift, text) => expect(formatKeyShort(index, shift)).toBe(text));

  test("transposeKey wraps below 0 and keeps the mode", () => {
    expect(transposeKey(12, -13)).toEqual({ pitchClass: 11, minor: true });
    expect(transposeKey(11, 1)).toEqual({ pitchClass: 0, minor: false });
  });

  test.each([
    [21, 0, "La mineur"],
    [3, 0, "Mi♭ majeur"],
    [20, 0, "Sol♯ mineur"],
    [8, 0, "La♭ majeur"],
  ])("formatKeyName(%d, %d) = %s", (index, shift, text) => expect(formatKeyName(index, shift, translate)).toBe(text));

  test.each([
    [120, "120"],
    [92.46, "92,5"],
    [92.04, "92"],
  ])("formatBpm(%d) = %s", (bpm, text) => expect(formatBpm(bpm)).toBe(text));

  const now = Date.UTC(2025, 0, 15, 12, 0, 0);
  test.each([
    [now - 5 * 60_000, "il y a 5 minutes"],
    [now - 86_400_000, "hier"],
    [now + 86_400_000, "demain"],
    [now - 7 * 86_400_000, "la semaine dernière"],
    [now - 30_000, "cette minute-ci"],
    // Halves round towards positive infinity: -1.5 h is "1 heure" ago.
    [now - 90 * 60_000, "il y a 1 heure"],
  ])("formatRelative(%d) = %s", (time, text) => expect(formatRelative(time, "fr", now)).toBe(text));
});
