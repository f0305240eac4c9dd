// The group "IA locale": the AI engine (install in one of two variants, check, removal) and the
// separation models. Both follow their jobs through the jobs store and reload on "ai:changed".
import { useEffect, useState } from "react";
import { useT } from "../../i18n";
import { confirmBox } from "../../core/dialog";
import { formatBytes } from "../../core/format";
import type { AppError } from "../../core/appError";
import { inShell } from "../../core/ipc";
import { useAi } from "../../stores/ai";
import { useDevices } from "../../stores/devices";
import { useJobs } from "../../stores/jobs";
import { tMessage } from "../../core/messages";
import { useSettings } from "../../stores/settings";
import { JobProgress } from "../../components/jobs/JobProgress";
import { Badge, type BadgeTone } from "../../components/Badge";
import { Button } from "../../components/Button";
import { ErrorBanner } from "../../components/ErrorBanner";
import { AlertTriangle, ArrowDownBox, Trash } from "../../components/icons";
import {
  cudaBroken,
  cudaPossible as anyCuda,
  engineState,
  INSTALL_KIND,
  newestActive,
  shownVariant,
  type Variant,
} from "./ai";
import { AiModels } from "./AiModels";
import { useAiChanged } from "./useAiChanged";
import { VariantChoice } from "./VariantChoice";

export function AiSettings() {
  const t = useT();
  const lng = useSettings((s) => s.settings.language);
  const job = useJobs((s) => newestActive(s.jobs, INSTALL_KIND));
  const view = useAi((s) => s.runtime);
  const profile = useDevices((s) => s.profile);
  const [choice, setChoice] = useState<Variant | null>(null);
  const [busy, setBusy] = useState<"check" | "remove" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const fail = (e: unknown) => setError(tMessage(e as AppError));

  useEffect(() => {
    if (!inShell) return;
    let live = true;
    useDevices
      .getState()
      .loadProfile()
      .catch((e) => live && fail(e));
    return () => {
      live = false;
    };
  }, []);
  useAiChanged(() => {
    useAi.getState().loadRuntime().catch(fail);
  });

  const state = view ? engineState(view) : null;
  const info = view?.info ?? null;
  const broken = cudaBroken(view);
  const possible = anyCuda(profile);
  const recommended: Variant = possible ? "cuda" : "cpu";
  const variant = shownVariant(choice, view, profile);

  async function install() {
    setError(null);
    try {
      await useAi.getState().installRuntime(variant);
    } catch (e) {
      fail(e);
    }
  }

  async function check() {
    setError(null);
    setBusy("check");
    try {
      await useAi.getState().checkRuntime();
    } catch (e) {
      fail(e);
    } finally {
      setBusy(null);
    }
  }

  async function remove() {
    const yes = await confirmBox({
      title: t("settings.aiRuntime"),
      message: info
        ? t("settings.aiRemoveConfirm", { size: formatBytes(info.sizeBytes, lng) })
        : t("settings.aiRemovePartialConfirm"),
      confirm: t("settings.aiRemove"),
      cancel: t("common.cancel"),
    }).catch(() => false);
    if (!yes) return;
    setError(null);
    setBusy("remove");
    try {
      await useAi.getState().removeRuntime();
      setChoice(null);
    } catch (e) {
      fail(e);
    } finally {
      setBusy(null);
    }
  }

  let badge: { text: string; tone: BadgeTone } | null = null;
  if (inShell && view) {
    if (job) badge = { text: t("settings.aiInstalling"), tone: "signal" };
    else if (busy === "check") badge = { text: t("settings.aiChecking"), tone: "neutral" };
    else if (busy === "remove") badge = { text: t("settings.aiRemoving"), tone: "neutral" };
    else if (info)
      badge = {
        text: info.health.cuda
          ? t("settings.aiDeviceCuda", { device: info.health.device ?? "" })
          : t("settings.aiDeviceCpu"),
        tone: broken ? "warning" : "success",
      };
    else badge = { text: t("settings.aiNotInstalledShort"), tone: "neutral" };
  }

  const status = !inShell
    ? t("settings.desktopOnly")
    : info
      ? t("settings.aiInstalledOn", {
          torch: info.health.torch,
          python: info.health.python,
          size: formatBytes(info.sizeBytes, lng),
        })
      : state === "interrupted" && !job
        ? t(view?.unavailable ? "settings.aiPartialUnavailable" : "settings.aiPartial")
        : t("settings.aiNotInstalled");
  // This build cannot install: the button stays, disabled, with the reason under it.
  const unavailable = view?.unavailable ?? null;

  return (
    <>
      <div className="settings-row settings-row--block">
        <div className="settings-row__text">
          <div className="settings-row__label">{t("settings.aiRuntime")}</div>
          <div className="settings-row__hint">
            <p>{t("settings.aiRuntimeHint")}</p>
            <p className="settings-ink">{status}</p>
          </div>
        </div>
        {badge && (
          <div className="settings-row__control">
            <Badge tone={badge.tone}>{badge.text}</Badge>
          </div>
        )}
      </div>
      {broken && !job && (
        <p className="settings-warning">
          <AlertTriangle size={16} />
          {t("settings.aiCudaFailed", { detail: info?.health.cudaError ?? "—" })}
        </p>
      )}
      {job ? (
        <div className="settings-block">
          <JobProgress job={job} label={t("jobs.kind.ai.runtime.install")} />
        </div>
      ) : (
        inShell &&
        view && (
          <div className="settings-block">
            <VariantChoice
              value={variant}
              onChange={setChoice}
              recommended={recommended}
              cudaPossible={possible}
              disabled={busy !== null}
            />
            <div className="settings-buttons">
              {(!info || variant !== info.variant) && (
                <Button
                  variant="primary"
                  disabled={busy !== null || unavailable !== null}
                  aria-describedby={unavailable ? "ai-unavailable" : undefined}
                  onClick={() => void install()}
                >
                  <ArrowDownBox size={16} />
                  {t(info ? "settings.aiReinstall" : "settings.aiInstall")}
                </Button>
              )}
              {info && (
                <Button disabled={busy !== null} onClick={() => void check()}>
                  {t("settings.aiCheck")}
                </Button>
              )}
              {view.present && (
                <Button disabled={busy !== null} onClick={() => void remove()}>
                  <Trash size={16} />
                  {t(info ? "settings.aiRemove" : "settings.aiRemovePartial")}
                </Button>
              )}
            </div>
            {unavailable && (!info || variant !== info.variant) && (
              <p className="settings-row__hint" id="ai-unavailable">
                {tMessage(unavailable)}
              </p>
            )}
          </div>
        )
      )}
      <AiModels tier={profile?.tier ?? null} />
      <p className="settings-note">{t("settings.aiLater")}</p>
      {error !== null && <ErrorBanner message={error} closeText={t("common.close")} onClose={() => setError(null)} />}
    </>
  );
}
