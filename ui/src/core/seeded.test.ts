import { describe, expect, test } from "vitest";
import { seededBars, toneOf, trackTone, TONES } from "./seeded";

// References in exact integers, reduced modulo 2^32 by hand: a product past 2^53 in plain numbers drifts.
const M = 2n ** 32n;
const units = (seed: string) => [...seed].map((ch) => BigInt(ch.charCodeAt(0)));

function referenceBars(seed: string, count: number): number[] {
  let h = 2166136261n;
  for (const u of units(seed)) h = ((h ^ u) * 16777619n) % M;
  const out: number[] = [];
  for (let i = 0; i < count; i++) {
    h = ((((h ^ (h >> 13n)) * 1274126177n) % M) + BigInt(i)) % M;
    const wave = 0.5 + 0.5 * Math.sin(i / 5.5 + Number(h & 7n));
    out.push(0.18 + 0.82 * (Number((h >> 8n) & 255n) / 255) * wave);
  }
  return out;
}

function referenceTone(seed: string): string {
  let h = 0n;
  for (const u of units(seed)) h = (h * 31n + u) % M;
  return TONES[Number(h % 6n)];
}

describe("decorative marks", () => {
  test.each([
    ["abc", 4, [0.2527, 0.3145, 0.2287, 0.1823]],
    ["", 3, [0.18, 0.3496, 0.2172]],
  ])("seededBars(%j, %i)", (seed, count, expected) => {
    const bars = seededBars(seed, count);
    expect(bars).toHaveLength(expected.length);
    bars.forEach((v, i) => expect(v).toBeCloseTo(expected[i], 4));
  });

  test.each(["Démo — prise 3", "Une très longue session d'enregistrement du dimanche soir", "🎸 Riff 🥁"])(
    "%j: the same as in exact integers, within [0.18, 1]",
    (seed) => {
      const bars = seededBars(seed, 72);
      expect(bars).toEqual(referenceBars(seed, 72));
      expect(Math.min(...bars)).toBeGreaterThanOrEqual(0.18);
      expect(Math.max(...bars)).toBeLessThanOrEqual(1);
      expect(toneOf(seed)).toBe(referenceTone(seed));
    },
  );

  test("a character beyond the BMP counts once, by its first unit", () => {
    expect(seededBars("🎸", 4)).toEqual(seededBars("\ud83c", 4));
    expect(toneOf("🎸a")).toBe(toneOf("\ud83ca"));
  });

  test.each([
    ["abc", "var(--violet)"],
    ["", "var(--violet)"],
  ])("toneOf(%j)", (seed, tone) => {
    expect(toneOf(seed)).toBe(tone);
  });

  test.each([
    [0, "var(--violet)"],
    [7, "var(--c-sky)"],
    [-1, "var(--c-sun)"],
  ])("trackTone(%i)", (index, tone) => {
    expect(trackTone(index)).toBe(tone);
  });
});
