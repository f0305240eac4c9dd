// The position and the length on either side of the waveform.
import { formatClock } from "../../core/format";
import { usePlayer } from "../../stores/player";
import { WaveformSeek } from "./WaveformSeek";

export function Position() {
  // Whole seconds of the last received position: one render a second while playing.
  const seconds = usePlayer((s) => Math.floor(s.state.position));
  const duration = usePlayer((s) => s.state.duration);
  // Both clocks are as wide as the longest time they can show, from the start: a clock that widened past
  // 59:59 would narrow the waveform, and the same point of it would then seek elsewhere.
  const widest = formatClock(duration);
  return (
    <div className="transport__position">
      <span className="transport__clock tabular" data-widest={widest}>
        {formatClock(seconds)}
      </span>
      <WaveformSeek />
      <span className="transport__clock tabular" data-widest={widest}>
        {widest}
      </span>
    </div>
  );
}
