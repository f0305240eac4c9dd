// Numbers as the interface shows them, in French by default. Pure functions: every input yields a text.

const SIZE_UNITS = ["o", "Ko", "Mo", "Go", "To"] as const;
const MAJOR_NAMES = ["C", "C♯", "D", "E♭", "E", "F", "F♯", "G", "A♭", "A", "B♭", "B"] as const;
const MINOR_NAMES = ["C", "C♯", "D", "E♭", "E", "F", "F♯", "G", "G♯", "A", "B♭", "B"] as const;
const MINUS = "\u2212";

const formats = new Map<string, Intl.NumberFormat>();

// Intl rounds half away from zero and drops trailing zeros beyond the minimum; the locale's separators.
function number(value: number, locale: string, maxDecimals: number, minDecimals = 0): string {
  const id = `${locale}|${maxDecimals}|${minDecimals}`;
  let format = formats.get(id);
  if (!format) {
    format = new Intl.NumberFormat(locale, {
      maximumFractionDigits: maxDecimals,
      minimumFractionDigits: minDecimals,
    });
    formats.set(id, format);
  }
  return format.format(value);
}

function finite(value: number): number {
  return Number.isFinite(value) ? value : 0;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function formatBytes(bytes: number, locale = "fr"): string {
  let value = Math.max(0, finite(bytes));
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // Decimals are chosen before rounding: 99.96 Ko prints "100 Ko".
  const decimals = unit === 0 || value >= 100 ? 0 : 1;
  return `${number(value, locale, decimals)} ${SIZE_UNITS[unit]}`;
}

/** Shown for a time above zero that rounds to no whole second: it is short, not nothing. */
export const UNDER_A_SECOND = "< 1 s";

export function formatDuration(ms: number): string {
  const s = Math.max(0, Math.round(finite(ms) / 1000));
  if (s === 0 && finite(ms) > 0) return UNDER_A_SECOND;
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${pad2(s % 60)} s`;
  return `${Math.floor(s / 3600)} h ${pad2(Math.floor((s % 3600) / 60))} min`;
}

export function formatClock(seconds: number): string {
  const s = Math.max(0, Math.floor(finite(seconds)));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s % 60)}` : `${m}:${pad2(s % 60)}`;
}

/** The length of a file or a mix as a clock, or "< 1 s" for one shorter than a second. */
export function formatLength(seconds: number): string {
  const s = finite(seconds);
  return s > 0 && s < 1 ? UNDER_A_SECOND : formatClock(s);
}

export function formatDb(db: number, locale = "fr"): string {
  const value = finite(db);
  // The sign comes from the unrounded value: -0.04 prints "−0,0 dB".
  const sign = value > 0 ? "+" : value < 0 ? MINUS : "";
  return `${sign}${number(Math.abs(value), locale, 1, 1)} dB`;
}

export function formatPan(pan: number, center: string, left: string, right: string): string {
  const value = finite(pan);
  const amount = Math.round(Math.abs(value) * 100);
  if (amount === 0) return center;
  return `${value < 0 ? left : right} ${amount}`;
}

const RELATIVE_UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ["year", 31_536_000],
  ["month", 2_592_000],
  ["week", 604_800],
  ["day", 86_400],
  ["hour", 3600],
  ["minute", 60],
];

export function formatRelative(time: number, locale = "fr", now: number = Date.now()): string {
  const diff = (finite(time) - finite(now)) / 1000;
  const format = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
  for (const [unit, size] of RELATIVE_UNITS) {
    if (Math.abs(diff) >= size) return format.format(Math.round(diff / size), unit);
  }
  return format.format(0, "minute");
}

export interface TransposedKey {
  pitchClass: number;
  minor: boolean;
}

export function transposeKey(index: number, shift = 0): TransposedKey {
  const base = ((Math.trunc(finite(index)) % 12) + 12) % 12;
  const pitchClass = (((base + Math.round(finite(shift))) % 12) + 12) % 12;
  return { pitchClass, minor: index >= 12 };
}

export function formatKeyShort(index: number, shift = 0): string {
  const { pitchClass, minor } = transposeKey(index, shift);
  return minor ? `${MINOR_NAMES[pitchClass]}m` : MAJOR_NAMES[pitchClass];
}

export function formatKeyName(
  index: number,
  shift: number,
  t: (key: string, values?: Record<string, string>) => string,
): string {
  const { pitchClass, minor } = transposeKey(index, shift);
  const note = t(minor ? "music.notesMinor" : "music.notes").split("|")[pitchClass] ?? "";
  return t(minor ? "music.minor" : "music.major", { note });
}

export function formatBpm(bpm: number, locale = "fr"): string {
  return number(finite(bpm), locale, 1);
}
