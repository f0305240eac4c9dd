// The separation models: each with its stems and size, the tier's recommended one marked, downloaded or
// removed (after a question), the running download's progress in its card.
import { useState } from "react";
import { useT } from "../../i18n";
import { confirmBox } from "../../core/dialog";
import { formatBytes } from "../../core/format";
import type { AppError } from "../../core/appError";
import { inShell } from "../../core/ipc";
import { tMessage } from "../../core/messages";
import { useAi } from "../../stores/ai";
import { useJobs } from "../../stores/jobs";
import { useSettings } from "../../stores/settings";
import { JobProgress } from "../../components/jobs/JobProgress";
import { Badge } from "../../components/Badge";
import { Button } from "../../components/Button";
import { ErrorBanner } from "../../components/ErrorBanner";
import { ArrowDownBox, Trash } from "../../components/icons";
import { MODEL_KIND, type ModelView, newestActive, recommendedModel } from "./ai";
import type { Tier } from "./audio";
import { useAiChanged } from "./useAiChanged";

export function AiModels({ tier }: { tier: Tier | null }) {
  const t = useT();
  const lng = useSettings((s) => s.settings.language);
  const job = useJobs((s) => newestActive(s.jobs, MODEL_KIND));
  const models = useAi((s) => s.models);
  const [removing, setRemoving] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useAiChanged(() => {
    useAi
      .getState()
      .loadModels()
      .catch((e: AppError) => setError(tMessage(e)));
  });

  if (!inShell) return null;
  const nameOf = (id: string) => t(`settings.model.${id}.name`, undefined, id);

  async function download(id: string) {
    setError(null);
    try {
      await useAi.getState().installModel(id);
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
      await useAi.getState().removeModel(m.id);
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
              {!m.installed && m.unavailable && (
                <p className="settings-row__hint" id={`model-unavailable-${m.id}`}>
                  {tMessage(m.unavailable)}
                </p>
              )}
              {here && job && <JobProgress job={job} label={t("settings.modelDownloading", { name: nameOf(m.id) })} />}
            </div>
            <div className="model-card__side">
              <span className="tabular">{formatBytes(m.sizeBytes, lng)}</span>
              {!m.installed && !here && (
                <Button
                  disabled={job !== null || !!m.unavailable}
                  aria-describedby={m.unavailable ? `model-unavailable-${m.id}` : undefined}
                  onClick={() => void download(m.id)}
                >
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
