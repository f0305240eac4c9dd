// One package of the notices: its name, version and licence; opened, its source and licence texts.
import { useState } from "react";
import { useT } from "../../i18n";
import type { NoticePackage } from "../../core/notices";
import { Badge } from "../../components/Badge";
import { ChevronDown } from "../../components/icons";

export const keyOf = (p: NoticePackage) => `${p.ecosystem}\u0000${p.name}\u0000${p.version}`;

export function Entry({ pkg, texts }: { pkg: NoticePackage; texts: readonly string[] }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const detail = `notice-${keyOf(pkg).replace(/[^A-Za-z0-9_-]/g, "_")}`;
  return (
    <div className="notice">
      <button
        type="button"
        className="notice__button"
        aria-expanded={open}
        aria-controls={detail}
        onClick={() => setOpen(!open)}
      >
        <span className="notice__name">{pkg.name}</span>
        {pkg.version !== "" && <span className="notice__version tabular">{pkg.version}</span>}
        <span className="notice__license">
          <Badge>{pkg.license}</Badge>
          <ChevronDown size={16} className={open ? "notice__chevron notice__chevron--open" : "notice__chevron"} />
        </span>
      </button>
      {open && (
        <div id={detail} className="notice__detail">
          <p className="notice__source selectable">
            {t("notices.source")} {pkg.url}
          </p>
          {pkg.texts.length === 0 ? (
            <p>{t("notices.noText", { license: pkg.license })}</p>
          ) : (
            pkg.texts.map((i) => (
              <pre key={i} className="notice__text selectable">
                {texts[i]}
              </pre>
            ))
          )}
        </div>
      )}
    </div>
  );
}
