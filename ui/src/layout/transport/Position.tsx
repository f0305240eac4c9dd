// The position and the length on either side of the waveform.
import { formatClock } from "../../core/format";
import { usePlayer } from "../../stores/player";
import { WaveformSeek } from "./WaveformSeek";

export function Position() {
  // Whole seconds of the last received position: one render a second while playing.
  const seconds = usePlayer((s) => Math.floor(s.state.position));
  const duration = usePlayer((s) => s.state.duration);
  return (
    <div className="transport__position">
      <span className="transport__clock tabular">{formatClock(seconds)}</span>
      <WaveformSeek />
      <span className="transport__clock tabular">{formatClock(duration)}</span>
    </div>
  );
}
