// The output level: one thin column per channel on a 48 dB scale. The one part of the bar that follows
// every received state.
import { useT } from "../../i18n";
import { usePlayer } from "../../stores/player";

export const METER_RANGE_DB = 48;
export const DANGER_PEAK = 0.999;

/** The filled fraction of a column for a linear peak: 0 at −48 dBFS and below, 1 at 0 dBFS and above. */
export function meterLevel(peak: number): number {
  if (!(peak > 0)) return 0;
  return Math.min(1, Math.max(0, 1 + (20 * Math.log10(peak)) / METER_RANGE_DB));
}

function Column({ peak }: { peak: number }) {
  const danger = peak >= DANGER_PEAK;
  return (
    <span className="level-meter__column">
      <span
        className={danger ? "level-meter__fill level-meter__fill--danger" : "level-meter__fill"}
        style={{ height: `${meterLevel(peak) * 100}%` }}
      />
    </span>
  );
}

export function LevelMeter() {
  const t = useT();
  const left = usePlayer((s) => s.state.peakLeft);
  const right = usePlayer((s) => s.state.peakRight);
  return (
    <div className="level-meter" role="group" aria-label={t("transport.level")} title={t("transport.level")}>
      <Column peak={left} />
      <Column peak={right} />
    </div>
  );
}
