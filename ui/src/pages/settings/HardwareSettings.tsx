// The group "Performances": what the back end found about the machine and the tier it recommends.
import { useState } from "react";
import { useT } from "../../i18n";
import { formatBytes } from "../../core/format";
import type { AppError } from "../../core/appError";
import { inShell } from "../../core/ipc";
import { useDevices } from "../../stores/devices";
import { tMessage } from "../../core/messages";
import { useSettings } from "../../stores/settings";
import { Badge } from "../../components/Badge";
import { ErrorBanner } from "../../components/ErrorBanner";
import { useReadOnFocus } from "./AudioSettings";
import { Row } from "./Row";
import { TierSteps } from "./TierSteps";

export function HardwareSettings() {
  const t = useT();
  const lng = useSettings((s) => s.settings.language);
  const profile = useDevices((s) => s.profile);
  const [error, setError] = useState<string | null>(null);

  useReadOnFocus(() => {
    useDevices
      .getState()
      .loadProfile()
      .catch((e: AppError) => setError(tMessage(e)));
  }, []);

  const pending = t(inShell ? "settings.detecting" : "settings.desktopOnly");

  return (
    <>
      <Row label={t("settings.tierLabel")} hint={profile ? t(`settings.tierHint.${profile.tier}`) : pending}>
        {profile && <TierSteps tier={profile.tier} />}
      </Row>
      <Row label={t("settings.cpu")} hint={<span className="selectable">{profile?.cpu || pending}</span>}>
        {profile && (
          <span className="tabular">
            {t("settings.cores", { count: profile.physicalCores, threads: profile.threads })}
          </span>
        )}
      </Row>
      <Row
        label={t("settings.ram")}
        hint={profile ? t("settings.ramAvailable", { size: formatBytes(profile.ramAvailableBytes, lng) }) : pending}
      >
        {profile && <strong className="settings-figure">{formatBytes(profile.ramTotalBytes, lng)}</strong>}
      </Row>
      {profile && profile.gpus.length === 0 && <Row label={t("settings.gpu")} hint={t("settings.gpuNone")} />}
      {profile?.gpus.map((g, i) => (
        <Row
          key={i}
          label={t("settings.gpu")}
          hint={
            <>
              <p className="selectable">{g.name}</p>
              <p>
                {g.driver !== null && `${t("settings.gpuDriver", { version: g.driver })} `}
                {t(g.cuda ? "settings.gpuCudaHint" : "settings.gpuNoCudaHint")}
              </p>
            </>
          }
        >
          <span className="tabular">{g.vramBytes === 0 ? "—" : formatBytes(g.vramBytes, lng)}</span>
          <Badge tone={g.cuda ? "success" : "neutral"}>{t(g.cuda ? "settings.cuda" : "settings.noCuda")}</Badge>
        </Row>
      ))}
      {!profile && <Row label={t("settings.gpu")} hint={pending} />}
      <p className="settings-note">{t("settings.perfLater")}</p>
      {error !== null && <ErrorBanner message={error} closeText={t("common.close")} onClose={() => setError(null)} />}
    </>
  );
}
