// The group "IA locale": the AI engine (install in one of two variants, check, removal) and the
// separation models. Both follow their jobs through the jobs store and reload on "ai:changed".
import * as RadioGroup from "@radix-ui/react-radio-group";
import { useEffect, useState } from "react";
import { useT } from "../../i18n";
import { confirmBox } from "../../core/dialog";
import { formatBytes } from "../../core/format";
import { type AppError, call, inShell, listen, type Unlisten } from "../../core/ipc";
import { useJobs } from "../../core/jobs";
import { tMessage } from "../../core/messages";
import { useSettings } from "../../core/settings";
import { JobProgress } from "../../app/jobs/JobProgress";
import { Badge, type BadgeTone, Button, ErrorBanner } from "../../ui/controls";
import { AlertTriangle, ArrowDownBox, Trash } from "../../ui/icons";
import {
  cudaBroken,
  cudaPossible as anyCuda,
  engineState,
  INSTALL_KIND,
  MODEL_KIND,
  type ModelView,
  newestActive,
  recommendedModel,
  type RuntimeView,
  shownVariant,
  type Variant,
} from "./ai";
import type { HardwareProfile, Tier } from "./audio";

/** Subscribes while mounted; the handler also runs once the subscription is in place. */
function useAiChanged(reload: () => void) {
  useEffect(() => {
    if (!inShell) return;
    let unlisten: Unlisten | null = null;
    let live = true;
    void listen("ai:changed", () => live && reload()).then((u) => {
      if (live) unlisten = u;
      else u();
      if (live) reload();
    });
    return () => {
      live = false;
      unlisten?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

export function VariantChoice({
  value,
  onChange,
  recommended,
  cudaPossible,
  disabled,
}: {
  value: Variant;
  onChange: (v: Variant) => void;
  recommended: Variant;
  cudaPossible: boolean;
  disabled: boolean;
}) {
  const t = useT();
  const cards: { value: Variant; title: string; text: string; off: boolean }[] = [
    { value: "cpu", title: t("settings.aiCpu"), text: t("settings.aiCpuHint"), off: false },
    {
      value: "cuda",
      title: t("settings.aiCuda"),
      text: t(cudaPossible ? "settings.aiCudaHint" : "settings.aiCudaNotDetected"),
      off: !cudaPossible,
    },
  ];
  return (
    <RadioGroup.Root
      className="variant-choice"
      aria-label={t("settings.aiVariant")}
      value={value}
      onValueChange={(v) => onChange(v as Variant)}
      disabled={disabled}
    >
      {cards.map((c) => (
        <RadioGroup.Item key={c.value} value={c.value} disabled={disabled || c.off} className="variant-card">
          <span className="variant-card__mark" aria-hidden="true" />
          <span className="variant-card__body">
            <span className="variant-card__title">
              {c.title}
              {c.value === recommended && !c.off && <Badge tone="signal">{t("settings.aiRecommended")}</Badge>}
            </span>
            <span className="variant-card__text">{c.text}</span>
          </span>
        </RadioGroup.Item>
      ))}
    </RadioGroup.Root>
  );
}

export function AiModels({ tier }: { tier: Tier | null }) {
  const t = useT();
  const lng = useSettings((s) => s.settings.language);
  const job = useJobs((s) => newestActive(s.jobs, MODEL_KIND));
  const [models, setModels] = useState<ModelView[]>([]);
  const [removing, setRemoving] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useAiChanged(() => {
    call<ModelView[]>("ai_models")
      .then(setModels)
      .catch((e: AppError) => setError(tMessage(e)));
  });

  if (!inShell) return null;
  const nameOf = (id: string) => t(`settings.model.${id}.name`, undefined, id);

  async function download(id: string) {
    setError(null);
    try {
      await call<number>("ai_model_install", { id });
    } catch (e) {
      setError(tMessage(e as AppError));
    }
  }

  async function remove(m: ModelView) {
    const yes = await confirmBox({
      title: t("settings.models"),
      message: t("settings.modelRemoveConfirm", { name: nameOf(m.id), size: formatBytes(m.sizeBytes, lng) }),
      confirm: t("settings.aiRemove"),
      cancel: t("common.cancel"),
    }).catch(() => false);
    if (!yes) return;
    setError(null);
    setRemoving(m.id);
    try {
      setModels(await call<ModelView[]>("ai_model_remove", { id: m.id }));
    } catch (e) {
      setError(tMessage(e as AppError));
    } finally {
      setRemoving(null);
    }
  }

  const recommended = recommendedModel(tier);
  return (
    <div className="ai-models">
      <h3 className="ai-models__title">{t("settings.models")}</h3>
      <p className="settings-row__hint">{t("settings.modelsHint")}</p>
      {models.map((m) => {
        const here = m.installing && job !== null;
        return (
          <div key={m.id} className="model-card">
            <div className="model-card__main">
              <div className="model-card__name">
                {nameOf(m.id)}
                {m.id === recommended && <Badge tone="signal">{t("settings.aiRecommended")}</Badge>}
                {m.installed && <Badge tone="success">{t("settings.modelInstalled")}</Badge>}
              </div>
              <p className="settings-row__hint">{t(`settings.model.${m.id}.hint`, undefined, "")}</p>
              <div className="model-card__stems">
                {m.stems.map((s) => (
                  <span key={s} className="chip">
                    {t(`stems.${s}`, undefined, s)}
                  </span>
                ))}
              </div>
              {here && job && <JobProgress job={job} label={t("settings.modelDownloading", { name: nameOf(m.id) })} />}
            </div>
            <div className="model-card__side">
              <span className="tabular">{formatBytes(m.sizeBytes, lng)}</span>
              {!m.installed && !here && (
                <Button disabled={job !== null} onClick={() => void download(m.id)}>
                  <ArrowDownBox size={16} />
                  {t("settings.modelDownload")}
                </Button>
              )}
              {m.installed && (
                <Button
                  aria-label={t("settings.modelRemove", { name: nameOf(m.id) })}
                  disabled={removing !== null}
                  onClick={() => void remove(m)}
                >
                  <Trash size={16} />
                  {removing === m.id ? t("settings.aiRemoving") : t("settings.aiRemove")}
                </Button>
              )}
            </div>
          </div>
        );
      })}
      {error !== null && <ErrorBanner message={error} closeText={t("common.close")} onClose={() => setError(null)} />}
    </div>
  );
}

export function AiSettings() {
  const t = useT();
  const lng = useSettings((s) => s.settings.language);
  const job = useJobs((s) => newestActive(s.jobs, INSTALL_KIND));
  const [view, setView] = useState<RuntimeView | null>(null);
  const [profile, setProfile] = useState<HardwareProfile | null>(null);
  const [choice, setChoice] = useState<Variant | null>(null);
  const [busy, setBusy] = useState<"check" | "remove" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const fail = (e: unknown) => setError(tMessage(e as AppError));

  useEffect(() => {
    if (!inShell) return;
    let live = true;
    call<HardwareProfile>("hardware_profile")
      .then((p) => live && setProfile(p))
      .catch((e) => live && fail(e));
    return () => {
      live = false;
    };
  }, []);
  useAiChanged(() => {
    call<RuntimeView>("ai_runtime").then(setView).catch(fail);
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
      await call<number>("ai_runtime_install", { variant });
    } catch (e) {
      fail(e);
    }
  }

  async function check() {
    setError(null);
    setBusy("check");
    try {
      setView(await call<RuntimeView>("ai_runtime_check"));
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
      setView(await call<RuntimeView>("ai_runtime_remove"));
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
        ? t("settings.aiPartial")
        : t("settings.aiNotInstalled");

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
                <Button variant="primary" disabled={busy !== null} onClick={() => void install()}>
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
          </div>
        )
      )}
      <AiModels tier={profile?.tier ?? null} />
      <p className="settings-note">{t("settings.aiLater")}</p>
      {error !== null && <ErrorBanner message={error} closeText={t("common.close")} onClose={() => setError(null)} />}
    </>
  );
}
