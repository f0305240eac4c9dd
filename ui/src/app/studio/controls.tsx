// The studio's small controls: the fader used for every continuous value, the track header, and the
// project's speed and transposition.
import * as Popover from "@radix-ui/react-popover";
import { useEffect, useRef, useState } from "react";
import { i18n, useT } from "../../i18n";
import { formatDb, formatPan } from "../../core/format";
import { type ProjectView, type Track, useProject } from "../../core/project";
import { Badge, Button } from "../../ui/controls";
import { Dots } from "../../ui/icons";
import { Menu } from "../../ui/Menu";
import { NameDialog } from "../../ui/NameDialog";

export const LANE_H = 96;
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

function editTrack(id: string, edit: (t: Track) => void, gesture?: string) {
  useProject.getState().apply((doc) => {
    const track = doc.tracks.find((t) => t.id === id);
    if (track) edit(track);
  }, gesture);
}

export function TrackHeader({ track, index, count, missing }: { track: Track; index: number; count: number; missing: boolean }) {
  const t = useT();
  const [renaming, setRenaming] = useState(false);
  const name = track.name;
  const move = (to: number) =>
    useProject.getState().apply((doc) => {
      const [taken] = doc.tracks.splice(index, 1);
      doc.tracks.splice(to, 0, taken);
    });
  return (
    <div className="track-header" style={{ height: LANE_H, ["--tone" as string]: trackTone(index) }}>
      <span className="track-header__strip" aria-hidden />
      <div className="track-header__top">
        <span className="track-header__name" title={track.source.path}>
          {name}
        </span>
        <button
          type="button"
          className={track.mute ? "toggle toggle--mute toggle--on" : "toggle toggle--mute"}
          aria-pressed={track.mute}
          aria-label={t(track.mute ? "studio.unmuteTrack" : "studio.muteTrack", { name })}
          onClick={() => editTrack(track.id, (x) => void (x.mute = !x.mute))}
        >
          M
        </button>
        <button
          type="button"
          className={track.solo ? "toggle toggle--solo toggle--on" : "toggle toggle--solo"}
          aria-pressed={track.solo}
          aria-label={t(track.solo ? "studio.unsoloTrack" : "studio.soloTrack", { name })}
          onClick={() => editTrack(track.id, (x) => void (x.solo = !x.solo))}
        >
          S
        </button>
        <Menu
          items={[
            { label: t("studio.renameTrack"), onSelect: () => setRenaming(true) },
            { label: t("studio.moveUp"), onSelect: () => move(index - 1), disabled: index === 0 },
            { label: t("studio.moveDown"), onSelect: () => move(index + 1), disabled: index >= count - 1 },
            { label: t("studio.relink"), onSelect: () => void useProject.getState().relink(track.id) },
            "separator",
            {
              label: t("studio.removeTrack"),
              danger: true,
              onSelect: () => useProject.getState().apply((doc) => void doc.tracks.splice(index, 1)),
            },
          ]}
          trigger={
            <button type="button" className="icon-button" aria-label={t("studio.trackActions", { name })}>
              <Dots size={18} />
            </button>
          }
        />
      </div>
      {missing ? (
        <div className="track-header__missing">
          <Badge tone="danger">{t("library.missing")}</Badge>
          <Button onClick={() => void useProject.getState().relink(track.id)}>{t("studio.relinkShort")}</Button>
        </div>
      ) : (
        <div className="track-header__faders">
          <Fader
            label={t("studio.volumeOf", { name })}
            value={track.gainDb}
            min={GAIN_MIN}
            max={GAIN_MAX}
            step={0.5}
            neutral={0}
            text={formatDb(track.gainDb, i18n.language)}
            onChange={(v, g) => editTrack(track.id, (x) => void (x.gainDb = v), g)}
          />
          <Fader
            label={t("studio.panOf", { name })}
            value={Math.round(track.pan * 100)}
            min={-100}
            max={100}
            step={1}
            neutral={0}
            text={formatPan(track.pan, t("studio.panCenter"), t("studio.panLeft"), t("studio.panRight"))}
            onChange={(v, g) => editTrack(track.id, (x) => void (x.pan = v / 100), g)}
          />
        </div>
      )}
      <NameDialog
        open={renaming}
        onOpenChange={setRenaming}
        title={t("studio.renameTrack")}
        label={t("studio.trackName")}
        initial={name}
        submitText={t("common.rename")}
        cancelText={t("common.cancel")}
        onSubmit={(value) => editTrack(track.id, (x) => void (x.name = value))}
      />
    </div>
  );
}

export function tempoSummary(speed: number, semitones: number, t: (k: string, v?: Record<string, string | number>) => string) {
  const percent = Math.round(speed * 100);
  const parts: string[] = [];
  if (percent !== 100) parts.push(`${new Intl.NumberFormat(i18n.language).format(percent)} %`);
  if (semitones !== 0) parts.push(t("tempo.semitones", { count: Math.abs(semitones), value: signed(semitones) }));
  return parts.join(", ");
}

export function TempoControl({ view }: { view: ProjectView }) {
  const t = useT();
  const { speed, semitones } = view.document;
  const percent = Math.round(speed * 100);
  const [whole, cents] = splitSemitones(semitones);
  const neutral = percent === 100 && semitones === 0;
  const summary = tempoSummary(speed, semitones, t);
  const apply = (edit: (d: { speed: number; semitones: number }) => void, gesture?: string) =>
    useProject.getState().apply((doc) => edit(doc), gesture);
  const row = (label: string, text: string, fader: React.ReactNode) => (
    <div className="tempo__row">
      <span className="tempo__label">
        {label} <strong>{text}</strong>
      </span>
      {fader}
    </div>
  );
  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <button
          type="button"
          className={neutral ? "button button--secondary" : "button button--secondary tempo--active"}
          aria-label={neutral ? t("tempo.button") : t("tempo.buttonActive", { summary })}
        >
          {neutral ? t("tempo.button") : summary}
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="popover anim-pop-in tempo" sideOffset={6} align="start">
          <h3 className="popover__title">{t("tempo.title")}</h3>
          <p className="popover__hint">{t("tempo.hint")}</p>
          {row(
            t("tempo.speed"),
            `${percent} %`,
            <Fader label={t("tempo.speed")} value={percent} min={50} max={200} step={1} neutral={100} hideValue
              text={`${percent} %`} onChange={(v, g) => apply((d) => void (d.speed = v / 100), g)} />,
          )}
          {row(
            t("tempo.pitch"),
            t("tempo.semitones", { count: Math.abs(whole), value: signed(whole) }),
            <Fader label={t("tempo.pitch")} value={whole} min={-SEMITONES} max={SEMITONES} step={1} neutral={0} hideValue
              text={t("tempo.semitones", { count: Math.abs(whole), value: signed(whole) })}
              onChange={(v, g) => apply((d) => void (d.semitones = joinSemitones(v, cents)), g)} />,
          )}
          {row(
            t("tempo.fine"),
            t("tempo.cents", { count: Math.abs(cents), value: signed(cents) }),
            <Fader label={t("tempo.fine")} value={cents} min={-CENTS} max={CENTS} step={1} neutral={0} hideValue
              text={t("tempo.cents", { count: Math.abs(cents), value: signed(cents) })}
              onChange={(v, g) => apply((d) => void (d.semitones = joinSemitones(whole, v)), g)} />,
          )}
          <div className="popover__foot">
            <span>{t("tempo.resetHint")}</span>
            <Button disabled={neutral} onClick={() => apply((d) => {
              d.speed = 1;
              d.semitones = 0;
            })}>
              {t("tempo.reset")}
            </Button>
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
