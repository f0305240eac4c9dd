// The fader used for every continuous value of the studio: drag, keys, double-click back to neutral, one
// gesture per drag.
import { useEffect, useRef } from "react";

export interface FaderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  neutral: number;
  text: string;
  onChange: (value: number, gesture: string | undefined) => void;
  disabled?: boolean;
  hideValue?: boolean;
}

/**
 * A pointer press opens one gesture (label, colon, the high-resolution clock) that every change of the
 * drag carries, so the back end folds the drag into one undo step; keys and double-click carry none.
 */
export function Fader({ label, value, min, max, step, neutral, text, onChange, disabled, hideValue }: FaderProps) {
  const gesture = useRef<string | undefined>(undefined);
  useEffect(() => {
    const end = () => {
      gesture.current = undefined;
    };
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    return () => {
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
    };
  }, []);
  const mark = ((neutral - min) / (max - min)) * 100;
  return (
    <span className="fader">
      <span className="fader__track">
        <span className="fader__neutral" style={{ left: `${mark}%` }} aria-hidden />
        <input
          type="range"
          className="fader__input"
          aria-label={label}
          aria-valuetext={text}
          min={min}
          max={max}
          step={step}
          value={value}
          disabled={disabled}
          onPointerDown={() => {
            gesture.current = `${label}:${performance.now()}`;
          }}
          onChange={(e) => onChange(Number(e.target.value), gesture.current)}
          onDoubleClick={() => {
            gesture.current = undefined;
            if (value !== neutral) onChange(neutral, undefined);
          }}
        />
      </span>
      {!hideValue && <span className="fader__value">{text}</span>}
    </span>
  );
}
