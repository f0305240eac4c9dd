// A module's status in one badge; a running install job wins over the stored status.
import { type Translate, useT } from "../../i18n";
import type { ModuleView } from "../../core/catalog";
import type { Job } from "../../stores/jobs";
import { Badge, type BadgeTone } from "../../components/Badge";
import { moduleFlags, useModuleJob } from "./moduleJob";

type BadgeModule = Pick<ModuleView, "status" | "version" | "plannedPhase" | "availableVersion" | "blocked">;

export function badgeOf(t: Translate, m: BadgeModule, job: Job | undefined): { tone: BadgeTone; label: string } {
  if (moduleFlags(m, job).busy) {
    return { tone: "signal", label: t(m.version !== null ? "modules.status.updating" : "modules.status.installing") };
  }
  switch (m.status) {
    case "planned":
      return { tone: "neutral", label: t("modules.plannedPhase", { n: m.plannedPhase ?? undefined }) };
    case "available":
      return { tone: "neutral", label: t("modules.status.available") };
    case "installed":
      return { tone: "success", label: t("modules.status.installed") };
    case "updateAvailable":
      return { tone: "signal", label: t("modules.status.updateAvailable") };
    case "broken":
      return { tone: "danger", label: t("modules.status.broken") };
  }
}

export function ModuleBadge({ m }: { m: ModuleView }) {
  const t = useT();
  const { tone, label } = badgeOf(t, m, useModuleJob(m));
  return <Badge tone={tone}>{label}</Badge>;
}
