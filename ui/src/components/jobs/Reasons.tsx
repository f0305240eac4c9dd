// One group of an import's outcome (refused, or imported only in part): the first reasons, then a count.
import { useT } from "../../i18n";
import type { ImportOutcome } from "../../stores/jobs";
import { tMessage } from "../../core/messages";

/** The reasons listed before the rest is only counted. */
const SHOWN = 5;

export function Reasons({ heading, entries }: { heading: string; entries: ImportOutcome["refused"] }) {
  const t = useT();
  if (entries.length === 0) return null;
  const rest = entries.length - SHOWN;
  return (
    <div className="import-outcome__group">
      <p className="import-outcome__heading">{heading}</p>
      <ul className="import-outcome__list selectable">
        {entries.slice(0, SHOWN).map((e, i) => (
          <li key={i}>{tMessage(e)}</li>
        ))}
        {rest > 0 && <li className="import-outcome__more">{t("jobs.more", { count: rest })}</li>}
      </ul>
    </div>
  );
}
