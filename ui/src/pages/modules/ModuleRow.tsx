// One installed or available module in the catalogue: its tile, name, state, version and size, summary,
// note and actions.
import { i18n, useT } from "../../i18n";
import { type ModuleView, text } from "../../core/catalog";
import { formatBytes } from "../../core/format";
import { ModuleTile } from "../../components/ModuleTile";
import { ModuleActions } from "./ModuleActions";
import { ModuleBadge } from "./ModuleBadge";
import { ModuleNote } from "./ModuleNote";

export function ModuleRow({ m, onDetails }: { m: ModuleView; onDetails: () => void }) {
  const t = useT();
  const meta =
    m.version !== null
      ? t("modules.versionLabel", { version: m.version })
      : m.availableVersion !== null
        ? t("modules.versionSize", {
            version: m.availableVersion,
            size: formatBytes(m.availableSize ?? 0, i18n.language),
          })
        : null;
  return (
    <li className="module-row">
      <ModuleTile m={m} size={40} />
      <div className="module-row__body">
        <div className="module-row__line">
          <button type="button" className="module-row__name" onClick={onDetails}>
            {text(m.name)}
          </button>
          <ModuleBadge m={m} />
          {meta !== null && <span className="module-row__meta tabular">{meta}</span>}
        </div>
        <p className="module-row__summary" title={text(m.summary)}>
          {text(m.summary)}
        </p>
        <ModuleNote m={m} />
      </div>
      <ModuleActions m={m} onDetails={onDetails} />
    </li>
  );
}
