// The performance tiers as rising steps, the machine's tier in full and those below it softened; one image
// for assistive technology, named by its level.
import { useT } from "../../i18n";
import { type Tier, TIERS } from "./audio";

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
