// What a finished import refused and what it imported only in part, each file with its reason, in French.
// Shown in the import's job row and, for the import that just ended, at the top of the library drawer.
import { useT } from "../../i18n";
import type { ImportOutcome } from "../../stores/jobs";
import { Reasons } from "./Reasons";

export function ImportOutcomeList({ outcome }: { outcome: ImportOutcome }) {
  const t = useT();
  return (
    <div className="import-outcome">
      <Reasons heading={t("jobs.refused", { count: outcome.refused.length })} entries={outcome.refused} />
      <Reasons heading={t("jobs.partial", { count: outcome.partial.length })} entries={outcome.partial} />
    </div>
  );
}
