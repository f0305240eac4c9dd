// What the audio and hardware groups compute from the back end's lists: the drop-down entries, the
// rates offered and the texts of rates, latencies and tiers.
import type { AudioDevice, AudioDevices, Tier, GpuInfo, HardwareProfile } from "../../core/records";

export type { AudioDevice, AudioDevices, Tier, GpuInfo, HardwareProfile };

export const BUFFERS = [128, 256, 512, 1024, 2048] as const;
export const TIERS: readonly Tier[] = ["compatibility", "standard", "advanced"];

export interface DeviceEntry {
  /** "" stands for null: the system's default device. */
  value: string;
  label: string;
}

/** The null entry, one per listed device, and the stored device when it is not listed. */
export function deviceEntries(
  devices: readonly AudioDevice[],
  value: string | null,
  systemLabel: string,
  unpluggedLabel: string,
): DeviceEntry[] {
  const entries: DeviceEntry[] = [{ value: "", label: systemLabel }];
  for (const d of devices) entries.push({ value: d.id, label: d.name });
  if (value !== null && !devices.some((d) => d.id === value)) entries.push({ value, label: unpluggedLabel });
  return entries;
}

/** The reference output's rates with the stored rate, once each, ascending. */
export function rateChoices(
  outputs: readonly AudioDevice[],
  outputDevice: string | null,
  sampleRate: number | null,
): number[] {
  const reference =
    outputDevice !== null ? outputs.find((d) => d.id === outputDevice) : outputs.find((d) => d.isDefault);
  const rates = new Set(reference?.sampleRates ?? []);
  if (sampleRate !== null) rates.add(sampleRate);
  return [...rates].sort((a, b) => a - b);
}

const oneDecimal = new Map<string, Intl.NumberFormat>();
function decimal(value: number, locale: string): string {
  let f = oneDecimal.get(locale);
  if (!f) {
    f = new Intl.NumberFormat(locale, { maximumFractionDigits: 1 });
    oneDecimal.set(locale, f);
  }
  return f.format(value);
}

/** 44100 reads "44,1 kHz", 48000 "48 kHz". */
export function formatRate(hz: number, locale = "fr"): string {
  return `${decimal(hz / 1000, locale)} kHz`;
}

/** "10,7 ms", or "—" when nothing was measured. */
export function formatLatency(ms: number | null, locale = "fr"): string {
  return ms === null ? "—" : `${decimal(ms, locale)} ms`;
}
