// The project's speed and transposition, in a popover opened from the studio's toolbar.
import * as Popover from "@radix-ui/react-popover";
import { useT } from "../../i18n";
import { type ProjectView, useProject } from "../../stores/project";
import { Button } from "../Button";
import { Fader } from "./Fader";
import { CENTS, joinSemitones, SEMITONES, signed, splitSemitones, tempoSummary } from "./values";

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
        <Popover.Content className="popover anim-pop-in tempo" sideOffset={6} align="start" collisionPadding={12}>
          <h3 className="popover__title">{t("tempo.title")}</h3>
          <p className="popover__hint">{t("tempo.hint")}</p>
          {row(
            t("tempo.speed"),
            `${percent} %`,
            <Fader
              label={t("tempo.speed")}
              value={percent}
              min={50}
              max={200}
              step={1}
              neutral={100}
              hideValue
              text={`${percent} %`}
              onChange={(v, g) => apply((d) => void (d.speed = v / 100), g)}
            />,
          )}
          {row(
            t("tempo.pitch"),
            t("tempo.semitones", { count: Math.abs(whole), value: signed(whole) }),
            <Fader
              label={t("tempo.pitch")}
              value={whole}
              min={-SEMITONES}
              max={SEMITONES}
              step={1}
              neutral={0}
              hideValue
              text={t("tempo.semitones", { count: Math.abs(whole), value: signed(whole) })}
              onChange={(v, g) => apply((d) => void (d.semitones = joinSemitones(v, cents)), g)}
            />,
          )}
          {row(
            t("tempo.fine"),
            t("tempo.cents", { count: Math.abs(cents), value: signed(cents) }),
            <Fader
              label={t("tempo.fine")}
              value={cents}
              min={-CENTS}
              max={CENTS}
              step={1}
              neutral={0}
              hideValue
              text={t("tempo.cents", { count: Math.abs(cents), value: signed(cents) })}
              onChange={(v, g) => apply((d) => void (d.semitones = joinSemitones(whole, v)), g)}
            />,
          )}
          <div className="popover__foot">
            <span>{t("tempo.resetHint")}</span>
            <Button
              disabled={neutral}
              onClick={() =>
                apply((d) => {
                  d.speed = 1;
                  d.semitones = 0;
                })
              }
            >
              {t("tempo.reset")}
            </Button>
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
