// The studio's values and their texts: gain limits, the speed and transposition steps, track colours and
// signed numbers, shared by the faders, the track headers and the tempo control.
import { i18n } from "../../i18n";

export const GAIN_MIN = -60;
export const GAIN_MAX = 12;
export const SEMITONES = 12;
export const CENTS = 50;
const MINUS = "\u2212";
const TONES = ["--violet", "--c-sky", "--c-rose", "--c-lilac", "--c-mint", "--c-sun"];

export function trackTone(index: number): string {
  return `var(${TONES[((index % TONES.length) + TONES.length) % TONES.length]})`;
}

/** Nearest integer with halves toward +infinity, for the whole part and the cents alike. */
export function splitSemitones(value: number): [number, number] {
  const whole = Math.floor(value + 0.5);
  const cents = Math.floor((value - whole) * 100 + 0.5);
  return [whole, cents];
}

export function joinSemitones(whole: number, cents: number): number {
  return Math.min(SEMITONES, Math.max(-SEMITONES, whole + cents / 100));
}

export function signed(value: number, locale = i18n.language): string {
  if (value === 0) return "0";
  const text = new Intl.NumberFormat(locale, { maximumFractionDigits: 2 }).format(Math.abs(value));
  return value > 0 ? `+${text}` : `${MINUS}${text}`;
}

export function tempoSummary(
  speed: number,
  semitones: number,
  t: (k: string, v?: Record<string, string | number>) => string,
) {
  const percent = Math.round(speed * 100);
  const parts: string[] = [];
  if (percent !== 100) parts.push(`${new Intl.NumberFormat(i18n.language).format(percent)} %`);
  if (semitones !== 0) parts.push(t("tempo.semitones", { count: Math.abs(semitones), value: signed(semitones) }));
  return parts.join(", ");
}
