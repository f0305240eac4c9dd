// The library drawer's notice of an import's outcome.
import { useT } from "../../i18n";
import { outcomeTroubled, useJobs } from "../../stores/jobs";
import { Cross } from "../icons";
import { ImportOutcomeList } from "./ImportOutcomeList";

/** The newest import that ended during this run and left something behind, until the user closes it. */
export function LatestImportNotice() {
  const t = useT();
  const latest = useJobs((s) => {
    let id: number | null = null;
    for (const [key, o] of Object.entries(s.outcomes))
      if (o.live && outcomeTroubled(o) && (id === null || Number(key) > id)) id = Number(key);
    return id;
  });
  const outcome = useJobs((s) => (latest === null ? undefined : s.outcomes[latest]));
  if (latest === null || outcome === undefined) return null;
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
