// The frame every screen is built in: page, sections, panels and empty states.
import type { ReactNode } from "react";
import type { Icon } from "./icons";

export function Page({
  title,
  intro,
  action,
  children,
}: {
  title: ReactNode;
  intro?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className="page">
      <header className="page__header">
        <div className="page__heading">
          <h1 className="page__title">{title}</h1>
          {intro !== undefined && <p className="page__intro">{intro}</p>}
        </div>
        {action !== undefined && <div className="page__action">{action}</div>}
      </header>
      {children}
    </div>
  );
}

export function Section({ title, children, className }: { title: ReactNode; children?: ReactNode; className?: string }) {
  return (
    <section className={className ? `section ${className}` : "section"}>
      <h2 className="section__title">{title}</h2>
      {children}
    </section>
  );
}

export function Panel({ children, className }: { children?: ReactNode; className?: string }) {
  return <div className={className ? `panel ${className}` : "panel"}>{children}</div>;
}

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
