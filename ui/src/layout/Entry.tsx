// One destination of the sidebar: its icon, and its name unless the sidebar is collapsed, where the name
// becomes the link's label and tooltip.
import { Link } from "react-router";
import type { Icon } from "../components/icons";

export function Entry({
  to,
  icon: IconComponent,
  label,
  active,
  collapsed,
}: {
  to: string;
  icon: Icon;
  label: string;
  active: boolean;
  collapsed: boolean;
}) {
  return (
    <Link
      to={to}
      className={active ? "nav-entry nav-entry--active" : "nav-entry"}
      aria-current={active ? "page" : undefined}
      aria-label={collapsed ? label : undefined}
      title={collapsed ? label : undefined}
    >
      <IconComponent size={18} />
      {!collapsed && <span className="nav-entry__text">{label}</span>}
    </Link>
  );
}
