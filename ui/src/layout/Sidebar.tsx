// The column at the left: main destinations, the installed tools by family, catalogue, settings, help.
import { type ReactNode, useMemo, useState } from "react";
import { Link, useLocation } from "react-router";
import { useT } from "../i18n";
import { canOpen, FAMILIES, FAMILY_COLOR, type Family, familyOf, type ModuleView, text } from "../core/catalog";
import { selectModules, useModules } from "../stores/modules";
import { useProject } from "../stores/project";
import { useUi } from "../stores/ui";
import {
  ChevronDown,
  ChevronLeft,
  ChevronRight,
  Gears,
  Grid,
  Home,
  Info,
  Library,
  Waveform,
} from "../components/icons";
import { LogoMark } from "../components/LogoMark";
import { Wordmark } from "../components/Wordmark";
import { ModuleTile } from "../components/ModuleTile";
import { Entry } from "./Entry";
import { isActivePath } from "./navigation";

/** The installed modules that have a page, by family in display order, catalogue order inside one. */
export function toolsByFamily(modules: readonly ModuleView[]): [Family, ModuleView[]][] {
  const usable = modules.filter(canOpen);
  return FAMILIES.map((f): [Family, ModuleView[]] => [f, usable.filter((m) => familyOf(m) === f)]).filter(
    ([, list]) => list.length > 0,
  );
}

export function Sidebar() {
  const t = useT();
  const { pathname } = useLocation();
  const collapsed = useUi((s) => s.sidebarCollapsed);
  const libraryOpen = useUi((s) => s.libraryOpen);
  const setLibraryOpen = useUi((s) => s.setLibraryOpen);
  const toggleSidebar = useUi((s) => s.toggleSidebar);
  const modules = useModules(selectModules);
  const groups = useMemo(() => toolsByFamily(modules), [modules]);
  const [closedFamilies, setClosedFamilies] = useState<ReadonlySet<Family>>(new Set());

  // The studio entry stands for the open project or, without one, the project list.
  const projectOpen = useProject((s) => s.current !== null);
  const studioTarget = projectOpen ? "/studio" : "/projets";
  const studioActive = isActivePath(pathname, "/studio") || isActivePath(pathname, "/projets");
  const libraryLabel = t("nav.library");

  function toggleFamily(f: Family) {
    setClosedFamilies((s) => {
      const next = new Set(s);
      if (!next.delete(f)) next.add(f);
      return next;
    });
  }

  let tools: ReactNode;
  if (groups.length === 0) {
    tools = collapsed ? null : <p className="sidebar__empty">{t("nav.noTools")}</p>;
  } else {
    tools = groups.map(([family, list]) => {
      const open = collapsed || !closedFamilies.has(family);
      return (
        <div key={family} className="sidebar__family">
          {collapsed ? (
            <span className="sidebar__family-line" style={{ background: FAMILY_COLOR[family] }} />
          ) : (
            <button
              type="button"
              className="sidebar__family-heading"
              aria-expanded={open}
              onClick={() => toggleFamily(family)}
            >
              <span className="sidebar__family-dot" style={{ background: FAMILY_COLOR[family] }} />
              <span className="sidebar__family-text">{t(`nav.family.${family}`)}</span>
              <ChevronDown size={16} className={open ? "chevron" : "chevron chevron--closed"} />
            </button>
          )}
          {open &&
            list.map((m) => {
              const name = text(m.name);
              const active = isActivePath(pathname, `/m/${m.id}`);
              return (
                <Link
                  key={m.id}
                  to={`/m/${m.id}`}
                  className={active ? "nav-tool nav-entry--active" : "nav-tool"}
                  aria-current={active ? "page" : undefined}
                  aria-label={collapsed ? name : undefined}
                  title={collapsed ? name : undefined}
                >
                  <ModuleTile m={m} size={22} />
                  {!collapsed && <span className="nav-entry__text">{name}</span>}
                </Link>
              );
            })}
        </div>
      );
    });
  }

  return (
    <nav aria-label={t("nav.label")} className={collapsed ? "sidebar sidebar--collapsed" : "sidebar"}>
      <div className="sidebar__logo">
        <LogoMark />
        {!collapsed && <Wordmark />}
      </div>
      <div className="sidebar__main">
        <Entry to="/" icon={Home} label={t("nav.home")} active={pathname === "/"} collapsed={collapsed} />
        <Entry to={studioTarget} icon={Waveform} label={t("nav.studio")} active={studioActive} collapsed={collapsed} />
        <button
          type="button"
          className={libraryOpen ? "nav-entry nav-entry--active" : "nav-entry"}
          aria-pressed={libraryOpen}
          aria-label={collapsed ? libraryLabel : undefined}
          title={collapsed ? libraryLabel : `${libraryLabel} (Ctrl+L)`}
          onClick={() => setLibraryOpen(!libraryOpen)}
        >
          <Library size={18} />
          {!collapsed && <span className="nav-entry__text">{libraryLabel}</span>}
        </button>
      </div>
      <div className="sidebar__tools">{tools}</div>
      <div className="sidebar__bottom">
        <Entry
          to="/modules"
          icon={Grid}
          label={t("nav.catalog")}
          active={isActivePath(pathname, "/modules")}
          collapsed={collapsed}
        />
        <Entry
          to="/parametres"
          icon={Gears}
          label={t("nav.settings")}
          active={isActivePath(pathname, "/parametres")}
          collapsed={collapsed}
        />
        <div className="sidebar__row">
          <button
            type="button"
            className="icon-button"
            aria-label={t(collapsed ? "nav.expand" : "nav.collapse")}
            title={t(collapsed ? "nav.expand" : "nav.collapse")}
            onClick={toggleSidebar}
          >
            {collapsed ? <ChevronRight size={18} /> : <ChevronLeft size={18} />}
          </button>
          <Link
            to="/aide"
            className={
              isActivePath(pathname, "/aide")
                ? "icon-button sidebar__help sidebar__help--active"
                : "icon-button sidebar__help"
            }
            aria-label={t("nav.help")}
            title={t("nav.help")}
          >
            <Info size={18} />
          </Link>
        </div>
      </div>
    </nav>
  );
}
