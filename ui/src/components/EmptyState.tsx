// What a list or a screen shows when it has nothing to show: an icon, a title and a hint.
import type { ReactNode } from "react";
import type { Icon } from "./icons";

export function EmptyState({ icon: IconComponent, title, hint }: { icon?: Icon; title: ReactNode; hint?: ReactNode }) {
  return (
    <div className="empty-state">
      {IconComponent && (
        <div className="empty-state__icon">
          <IconComponent size={20} />
        </div>
      )}
      <p className="empty-state__title">{title}</p>
      {hint !== undefined && <p className="empty-state__hint">{hint}</p>}
    </div>
  );
}
