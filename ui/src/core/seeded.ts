// Marks derived from a text alone (always the same for the same text), for cards that have a name but
// no audio to show: waveform-like bar heights and one of the six accent colours.

/** The accent colours that identify tracks and names, as theme variables. */
export const TONES = [
  "var(--violet)",
  "var(--c-sky)",
  "var(--c-rose)",
  "var(--c-lilac)",
  "var(--c-mint)",
  "var(--c-sun)",
] as const;

export type Tone = (typeof TONES)[number];

// Unsigned 32-bit arithmetic throughout: a plain `*` keeps 53 bits and yields other values, so products
// go through Math.imul and every result through `>>> 0`. A code point counts once, by its first UTF-16
// unit, which `for…of` gives.

/** `count` heights between 0.18 and 1.0, the same for the same seed and count. */
export function seededBars(seed: string, count: number): number[] {
  let h = 2166136261;
  for (const ch of seed) h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
  const out: number[] = [];
  for (let i = 0; i < count; i++) {
    h = (Math.imul(h ^ (h >>> 13), 1274126177) + i) >>> 0;
    const wave = 0.5 + 0.5 * Math.sin(i / 5.5 + (h & 7));
    out.push(0.18 + 0.82 * (((h >>> 8) & 255) / 255) * wave);
  }
  return out;
}

/** One of the tones, the same for the same text. */
export function toneOf(seed: string): Tone {
  let h = 0;
  for (const ch of seed) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return TONES[h % TONES.length];
}

/** A track keeps the colour of its place. */
export function trackTone(index: number): Tone {
  const n = TONES.length;
  return TONES[((Math.trunc(index) % n) + n) % n];
}
