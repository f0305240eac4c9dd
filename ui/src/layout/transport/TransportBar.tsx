// The strip along the bottom of every screen: what plays, the transport, the clocks around the waveform,
// the output level, the volume and the jobs. It renders once a second for its clock; the waveform and the
// meter follow the player on their own.
import { useT } from "../../i18n";
import { JobsIndicator } from "../../components/jobs/JobsIndicator";
import { LevelMeter } from "./LevelMeter";
import { NowPlaying } from "./NowPlaying";
import { PlayerError } from "./PlayerError";
import { Position } from "./Position";
import { Transport } from "./Transport";
import { VolumeControl } from "./VolumeControl";
import "./transport.css";

export function TransportBar() {
  const t = useT();
  return (
    <section className="transport" aria-label={t("transport.label")}>
      <PlayerError />
      <NowPlaying />
      <Transport />
      <Position />
      <LevelMeter />
      <VolumeControl />
      <JobsIndicator />
    </section>
  );
}
