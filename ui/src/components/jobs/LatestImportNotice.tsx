// The library drawer's notice of an import's outcome.
import { useT } from "../../i18n";
import { outcomeTroubled, useJobs } from "../../stores/jobs";
import { Cross } from "../icons";
import { ImportOutcomeList } from "./ImportOutcomeList";

/**
 * What the import that ended last during this run left behind, until the user closes it. An import that
 * left nothing behind ends the notice of an earlier one: its refusals are no longer the last import's.
 */
export function LatestImportNotice() {
  const t = useT();
  const latest = useJobs((s) => s.lastImport);
  const outcome = useJobs((s) => (latest === null ? undefined : s.outcomes[latest]));
  if (latest === null || !outcome?.live || !outcomeTroubled(outcome)) return null;
  return (
    <div className="import-notice" role="status">
      <div className="import-notice__head">
        <p className="import-notice__title">{t("library.importNotice")}</p>
        <button
          type="button"
          className="icon-button"
          aria-label={t("common.close")}
          title={t("common.close")}
          onClick={() => useJobs.getState().dismissOutcome(latest)}
        >
          <Cross size={16} />
        </button>
      </div>
      <ImportOutcomeList outcome={outcome} />
    </div>
  );
}
