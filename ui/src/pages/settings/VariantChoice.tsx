// The AI engine's two variants as cards, processor or graphics card (CUDA), the recommended one marked;
// the CUDA card is disabled where no compatible card was found.
import * as RadioGroup from "@radix-ui/react-radio-group";
import { useT } from "../../i18n";
import { Badge } from "../../components/Badge";
import type { Variant } from "./ai";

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
