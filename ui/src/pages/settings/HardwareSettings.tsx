// The group "Performances": what the back end found about the machine and the tier it recommends.
import { useState } from "react";
import { useT } from "../../i18n";
import { formatBytes } from "../../core/format";
import { type AppError, call, inShell } from "../../core/ipc";
import { tMessage } from "../../core/messages";
import { useSettings } from "../../core/settings";
import { Badge, ErrorBanner } from "../../ui/controls";
import { type HardwareProfile, type Tier, TIERS } from "./audio";
import { useReadOnFocus } from "./AudioSettings";
import { Row } from "./rows";

export function TierSteps({ tier }: { tier: Tier }) {
  const t = useT();
  const position = TIERS.indexOf(tier);
  return (
    <div
      className="tier-steps"
      role="img"
      aria-label={t("settings.tierAria", { level: position + 1, name: t(`settings.tier.${tier}`) })}
    >
      {TIERS.map((step, i) => (
        <div
          key={step}
          className={`tier-step${i === position ? " tier-step--current" : i < position ? " tier-step--below" : ""}`}
        >
          <div className="tier-step__bar" style={{ height: 6 + 6 * i }} />
          <span className="tier-step__name">{t(`settings.tier.${step}`)}</span>
        </div>
      ))}
    </div>
  );
}

export function HardwareSettings() {
  const t = useT();
  const lng = useSettings((s) => s.settings.language);
  const [profile, setProfile] = useState<HardwareProfile | null>(null);
  const [error, setError] = useState<string | null>(null);

  useReadOnFocus(() => {
    call<HardwareProfile>("hardware_profile")
      .then(setProfile)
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
