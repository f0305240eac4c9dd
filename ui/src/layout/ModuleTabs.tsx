// One tab per open module page, in the order they were opened, above the main area.
import { Link, matchPath, useLocation, useNavigate } from "react-router";
import { useT } from "../i18n";
import { moduleColor, text } from "../core/catalog";
import { selectModules, useModules } from "../stores/modules";
import { useUi } from "../stores/ui";
import { Cross } from "../components/icons";

export function ModuleTabs() {
  const t = useT();
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const openModules = useUi((s) => s.openModules);
  const closeModule = useUi((s) => s.closeModule);
  const modules = useModules(selectModules);
  if (openModules.length === 0) return null;

  const activeId = matchPath("/m/:id", pathname)?.params.id;

  function close(id: string) {
    const remaining = useUi.getState().openModules.filter((m) => m !== id);
    closeModule(id);
    if (id === activeId) navigate(remaining.length > 0 ? `/m/${remaining[remaining.length - 1]}` : "/");
  }

  return (
    <div role="toolbar" aria-label={t("nav.tabs")} className="module-tabs">
      {openModules.map((id) => {
        const m = modules.find((x) => x.id === id);
        const name = m ? text(m.name) : id;
        const active = id === activeId;
        const colour = m ? moduleColor(m) : "var(--ink-faint)";
        return (
          <div
            key={id}
            className={active ? "module-tab module-tab--active" : "module-tab"}
            // The active tab is tinted like its module's page, in the module's colour.
            style={active ? { background: `color-mix(in srgb, ${colour} var(--fam-glow), var(--panel))` } : undefined}
          >
            <Link to={`/m/${id}`} className="module-tab__link" aria-current={active ? "page" : undefined}>
              <span className="module-tab__dot" style={{ background: colour }} />
              <span className="module-tab__name">{name}</span>
            </Link>
            <button
              type="button"
              className="module-tab__close"
              aria-label={t("nav.closeTab", { name })}
              title={t("nav.closeTab", { name })}
              onClick={() => close(id)}
            >
              <Cross size={10} />
            </button>
          </div>
        );
      })}
    </div>
  );
}
