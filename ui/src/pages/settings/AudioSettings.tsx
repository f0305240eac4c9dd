// The group "Audio": output and input devices, rate and buffer asked of the output, and the latency the
// engine measures. Lists are read when shown, on every window focus and when the open device changes.
import { useEffect, useState } from "react";
import { useT } from "../../i18n";
import type { AppError } from "../../core/appError";
import { inShell } from "../../core/ipc";
import { useDevices } from "../../stores/devices";
import { tMessage } from "../../core/messages";
import { usePlayer } from "../../stores/player";
import { useSettings } from "../../stores/settings";
import { Select } from "../../components/Select";
import { ErrorBanner } from "../../components/ErrorBanner";
import { BUFFERS, formatLatency, formatRate, rateChoices } from "./audio";
import { DeviceSelect } from "./DeviceSelect";
import { Row } from "./Row";

/** Calls `read` now and every time the window gets the focus back, while mounted. */
export function useReadOnFocus(read: () => void, deps: readonly unknown[]) {
  useEffect(() => {
    if (!inShell) return;
    read();
    window.addEventListener("focus", read);
    return () => window.removeEventListener("focus", read);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

export function AudioSettings() {
  const t = useT();
  const settings = useSettings((s) => s.settings);
  const update = useSettings((s) => s.update);
  const device = usePlayer((s) => s.state.device);
  const sampleRate = usePlayer((s) => s.state.sampleRate);
  const bufferFrames = usePlayer((s) => s.state.bufferFrames);
  const latencyMs = usePlayer((s) => s.state.latencyMs);
  const devices = useDevices((s) => s.audio);
  const [error, setError] = useState<string | null>(null);
  const lng = settings.language;

  useReadOnFocus(() => {
    useDevices
      .getState()
      .loadAudio()
      .catch((e: AppError) => setError(tMessage(e)));
  }, [device]);

  const rates = rateChoices(devices.outputs, settings.outputDevice, settings.sampleRate);

  return (
    <>
      <Row label={t("settings.output")}>
        <DeviceSelect
          label={t("settings.output")}
          devices={devices.outputs}
          value={settings.outputDevice}
          onChange={(outputDevice) => void update({ outputDevice })}
        />
      </Row>
      <Row label={t("settings.input")} hint={t("settings.inputHint")}>
        <DeviceSelect
          label={t("settings.input")}
          devices={devices.inputs}
          value={settings.inputDevice}
          onChange={(inputDevice) => void update({ inputDevice })}
        />
      </Row>
      <Row label={t("settings.sampleRate")} hint={t("settings.sampleRateHint")}>
        <span className="settings-select">
          <Select
            label={t("settings.sampleRate")}
            value={settings.sampleRate === null ? "" : String(settings.sampleRate)}
            disabled={!inShell}
            options={[
              { value: "", label: t("settings.systemValue") },
              ...rates.map((r) => ({ value: String(r), label: formatRate(r, lng) })),
            ]}
            onChange={(v) => void update({ sampleRate: v === "" ? null : Number(v) })}
          />
        </span>
      </Row>
      <Row label={t("settings.buffer")} hint={t("settings.bufferHint")}>
        <span className="settings-select">
          <Select
            label={t("settings.buffer")}
            value={settings.bufferFrames === null ? "" : String(settings.bufferFrames)}
            disabled={!inShell}
            options={[
              { value: "", label: t("settings.systemValue") },
              ...BUFFERS.map((b) => ({ value: String(b), label: t("settings.samples", { count: b }) })),
            ]}
            onChange={(v) => void update({ bufferFrames: v === "" ? null : Number(v) })}
          />
        </span>
      </Row>
      <Row
        label={t("settings.latency")}
        hint={
          sampleRate !== null
            ? t("settings.latencyDetail", {
                device: device ?? "",
                rate: formatRate(sampleRate, lng),
                buffer: bufferFrames === null ? "?" : String(bufferFrames),
              })
            : t("settings.latencyIdle")
        }
      >
        <strong className="settings-figure tabular">{formatLatency(latencyMs, lng)}</strong>
      </Row>
      {error !== null && <ErrorBanner message={error} closeText={t("common.close")} onClose={() => setError(null)} />}
    </>
  );
}
