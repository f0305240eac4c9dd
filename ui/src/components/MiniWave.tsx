// A decorative waveform drawn from a text: the same seed always gives the same strip, in the seed's tone.
import { useMemo } from "react";
import { seededBars, toneOf } from "../core/seeded";

export function MiniWave({ seed, bars = 40, className }: { seed: string; bars?: number; className?: string }) {
  const values = useMemo(() => seededBars(seed, bars), [seed, bars]);
  const tone = toneOf(seed);
  return (
    <div className={className ? `mini-wave ${className}` : "mini-wave"} aria-hidden="true">
      {values.map((v, i) => (
        <span
          key={i}
          className="mini-wave__bar"
          style={{ height: `${v * 100}%`, background: tone, opacity: 0.45 + 0.55 * v }}
        />
      ))}
    </div>
  );
}
