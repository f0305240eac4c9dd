// Exporting the open project's mix to one file: WAV from the engine, the other codecs through ffmpeg
// once it is installed. The choice goes to the project store, which asks for the destination.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useRef, useState } from "react";
import { i18n, useT } from "../../i18n";
import { ffmpegText } from "../../core/ffmpeg";
import { formatBytes, formatLength } from "../../core/format";
import { tMessage } from "../../core/messages";
import {
  type Codec,
  type ConvertOptions,
  type ExportFormat,
  type FfmpegView,
  type ProjectView,
  type Track,
  useProject,
} from "../../stores/project";
import { Button } from "../Button";
import { ErrorBanner } from "../ErrorBanner";
import { useReturnFocus } from "../useReturnFocus";
import { Choices } from "./Choices";

export const FORMATS: readonly ExportFormat[] = ["pcm16", "pcm24", "float32"];
const FORMAT_BYTES: Record<ExportFormat, number> = { pcm16: 2, pcm24: 3, float32: 4 };
export const RATES: readonly number[] = [44100, 48000, 88200, 96000];
export const CODECS: readonly Codec[] = ["wav", "flac", "mp3", "aac", "ogg", "alac", "aiff"];
export const LOSSY: readonly Codec[] = ["mp3", "aac", "ogg"];
export const BITRATES: readonly number[] = [128, 192, 256, 320];
export const MAX_RATE: Partial<Record<Codec, number>> = { mp3: 48000 };

export function defaultRate(rates: readonly number[]): number {
  const top = rates.length === 0 ? 0 : Math.max(...rates);
  return RATES.find((r) => r >= top) ?? 96000;
}

export function estimateBytes(
  codec: Codec,
  format: ExportFormat,
  bitrate: number,
  seconds: number,
  rate: number,
): number {
  if (LOSSY.includes(codec)) return (seconds * bitrate * 1000) / 8;
  const pcm = seconds * rate * 2 * FORMAT_BYTES[format];
  if (codec === "flac" || codec === "alac") return pcm * (format === "pcm16" ? 0.6 : 0.7);
  return pcm + 68;
}

export function audibleTracks(view: ProjectView): Track[] {
  const tracks = view.document.tracks;
  const anySolo = tracks.some((t) => t.solo);
  return tracks.filter((t) => !t.mute && (!anySolo || t.solo));
}

export interface Choice {
  codec: Codec;
  format: ExportFormat;
  bitrate: number;
  rate: number;
}

/** What the dialog will render with, from what was chosen and what is possible now. */
export function effective(chosen: Choice, ffmpeg: boolean, view: ProjectView) {
  const codec: Codec = ffmpeg ? chosen.codec : "wav";
  const lossy = LOSSY.includes(codec);
  const formats = codec === "wav" ? FORMATS : FORMATS.filter((f) => f !== "float32");
  const format = formats.includes(chosen.format) ? chosen.format : "pcm24";
  const limit = MAX_RATE[codec];
  const rates = RATES.filter((r) => limit === undefined || r <= limit);
  const rate = rates.includes(chosen.rate) ? chosen.rate : rates[rates.length - 1];
  const audible = audibleTracks(view);
  const missing = audible.find((t) => view.missing.includes(t.id)) ?? null;
  const speed = view.document.speed || 1;
  const seconds = audible.length === 0 ? 0 : Math.max(...audible.map((t) => t.source.durationMs / 1000)) / speed;
  const size = estimateBytes(codec, format, chosen.bitrate, seconds, rate);
  const blocked = audible.length === 0 || missing !== null;
  const encode: ConvertOptions | null =
    codec === "wav"
      ? null
      : {
          codec,
          bitrate: chosen.bitrate,
          sampleRate: null,
          depth: format === "pcm16" ? "s16" : "s24",
          channels: "keep",
          compression: 5,
        };
  return { codec, lossy, formats, format, rates, rate, audible, missing, seconds, size, blocked, encode };
}

export function ExportDialog({
  view,
  open,
  onOpenChange,
}: {
  view: ProjectView;
  open: boolean;
  onOpenChange: (o: boolean) => void;
}) {
  const t = useT();
  const error = useProject((s) => s.exportError);
  const [chosen, setChosen] = useState<Choice>({ codec: "wav", format: "pcm24", bitrate: 256, rate: 48000 });
  const [ffmpeg, setFfmpeg] = useState<FfmpegView | null>(null);
  const [busy, setBusy] = useState(false);
  // Counts the submits that left the dialog open; each one hands the focus back into it.
  const [stayed, setStayed] = useState(0);
  const submit = useRef<HTMLButtonElement>(null);
  const refusal = useRef<HTMLParagraphElement>(null);
  const focus = useReturnFocus();

  // Only at opening, so that a choice made while it is open is never overwritten.
  useEffect(() => {
    if (!open) return;
    const current = useProject.getState().current ?? view;
    setChosen((c) => ({ ...c, rate: defaultRate(audibleTracks(current).map((tr) => tr.source.sampleRate)) }));
    useProject.getState().clearError();
    useProject.getState().clearExportError();
    let live = true;
    void useProject
      .getState()
      .encoder()
      .then((found) => live && setFfmpeg(found));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  // The submit button is disabled while the save dialog is up, which takes the focus from it: once the
  // dialog stays open (a refused destination, a cancelled save dialog), the focus goes to what it says,
  // else back to the button, unless the user has put it somewhere in the dialog meanwhile.
  useEffect(() => {
    if (stayed === 0) return;
    const active = document.activeElement;
    const content = submit.current?.closest('[role="dialog"]');
    if (active !== null && active !== document.body && content?.contains(active)) return;
    (refusal.current ?? submit.current)?.focus();
  }, [stayed]);

  const e = effective(chosen, ffmpeg !== null, view);
  const khz = (r: number) =>
    t("export.khz", { value: new Intl.NumberFormat(i18n.language, { maximumFractionDigits: 1 }).format(r / 1000) });

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content
          className="dialog dialog--wide anim-pop-in"
          onOpenAutoFocus={focus.onOpen}
          onCloseAutoFocus={focus.onClose}
        >
          <Dialog.Title className="dialog__title">{t("export.title")}</Dialog.Title>
          <Dialog.Description className="dialog__description">{t("export.hint")}</Dialog.Description>
          <Choices
            label={t("export.fileFormat")}
            options={CODECS}
            value={e.codec}
            text={(c) => t(`export.codec.${c}`)}
            disabled={(c) => c !== "wav" && ffmpeg === null}
            onPick={(codec) => setChosen((x) => ({ ...x, codec }))}
          />
          <p className="export__note">{ffmpeg ? t(`export.codecHint.${e.codec}`) : t("export.needsFfmpeg")}</p>
          {ffmpeg !== null && (
            <p className="export__note export__encoder selectable">
              {t("export.encoder", { ffmpeg: ffmpegText(ffmpeg) })}
            </p>
          )}
          {e.lossy ? (
            <Choices
              label={t("export.format")}
              options={BITRATES}
              value={chosen.bitrate}
              text={(b) => t("export.kbps", { value: b })}
              hint={(b) => t(`export.bitrateHint.${b}`)}
              onPick={(bitrate) => setChosen((x) => ({ ...x, bitrate }))}
            />
          ) : (
            <Choices
              label={t("export.format")}
              options={e.formats}
              value={e.format}
              text={(f) => t(`export.${f}`)}
              hint={(f) => t(`export.${f}Hint`)}
              onPick={(format) => setChosen((x) => ({ ...x, format }))}
            />
          )}
          <Choices
            label={t("export.rate")}
            options={e.rates}
            value={e.rate}
            text={khz}
            onPick={(rate) => setChosen((x) => ({ ...x, rate }))}
          />
          <dl className="export__summary">
            <div>
              <dt>{t("export.tracks")}</dt>
              <dd>{t("export.tracksValue", { count: e.audible.length, total: view.document.tracks.length })}</dd>
            </div>
            <div>
              <dt>{t("export.duration")}</dt>
              <dd>{formatLength(e.seconds)}</dd>
            </div>
            <div>
              <dt>{t("export.size")}</dt>
              <dd>{t("export.sizeValue", { size: formatBytes(e.size, i18n.language) })}</dd>
            </div>
          </dl>
          {e.blocked && (
            <p role="status" className="export__warning">
              {e.missing ? t("export.missing", { name: e.missing.name }) : t("export.nothing")}
            </p>
          )}
          {error && (
            <ErrorBanner
              message={tMessage(error)}
              onClose={useProject.getState().clearExportError}
              closeText={t("common.close")}
              messageRef={refusal}
            />
          )}
          <div className="dialog__buttons">
            <Dialog.Close asChild>
              <Button>{t("common.cancel")}</Button>
            </Dialog.Close>
            <Button
              ref={submit}
              variant="primary"
              disabled={e.blocked || busy}
              onClick={async () => {
                setBusy(true);
                let queued = false;
                try {
                  queued = await useProject.getState().renderAudio(e.format, e.rate, e.encode);
                  if (queued) onOpenChange(false);
                } finally {
                  setBusy(false);
                  if (!queued) setStayed((n) => n + 1);
                }
              }}
            >
              {t("export.submit")}
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
