// Volume: each value of a drag goes to the engine at once; the setting is saved when the slider is
// released. Muting remembers the value to come back to.
import { useEffect, useRef, useState } from "react";
import { useT } from "../../i18n";
import { usePlayer } from "../../stores/player";
import { useSettings } from "../../stores/settings";
import { Volume, VolumeHalf, VolumeNo } from "../../components/icons";

const UNMUTED_DEFAULT = 80;

export function VolumeControl() {
  const t = useT();
  const saved = useSettings((s) => s.settings.volume);
  const [value, setValue] = useState(saved);
  const current = useRef(saved);
  const beforeMute = useRef(UNMUTED_DEFAULT);
  const slider = useRef<HTMLInputElement>(null);

  useEffect(() => {
    current.current = saved;
    setValue(saved);
  }, [saved]);

  const send = (percent: number) => {
    current.current = percent;
    setValue(percent);
    // Not saved: a failure here changes nothing that lasts, and the saved value applies it again.
    usePlayer.getState().setVolume(percent);
  };
  const save = (percent: number) => void useSettings.getState().update({ volume: percent });

  // The native change event comes when the slider is released (and after each key step), not per move.
  useEffect(() => {
    const input = slider.current;
    if (input === null) return;
    const release = () => save(Number(input.value));
    input.addEventListener("change", release);
    return () => input.removeEventListener("change", release);
  }, []);

  const toggleMute = () => {
    let next: number;
    if (current.current > 0) {
      beforeMute.current = current.current;
      next = 0;
    } else {
      next = beforeMute.current > 0 ? beforeMute.current : UNMUTED_DEFAULT;
    }
    send(next);
    save(next);
  };

  const SpeakerIcon = value === 0 ? VolumeNo : value < 50 ? VolumeHalf : Volume;
  const muteLabel = value === 0 ? t("transport.unmute") : t("transport.mute");
  return (
    <div className="volume">
      <button type="button" className="icon-button" aria-label={muteLabel} title={muteLabel} onClick={toggleMute}>
        <SpeakerIcon size={20} />
      </button>
      <input
        ref={slider}
        type="range"
        className="volume__slider"
        min={0}
        max={100}
        step={1}
        value={value}
        aria-label={t("transport.volume")}
        aria-valuetext={`${value} %`}
        style={{ "--fill": `${value}%` } as React.CSSProperties}
        onChange={(e) => {
          const percent = Number(e.target.value);
          if (percent !== current.current) send(percent);
        }}
      />
    </div>
  );
}
