// The frame every screen is built in: its title, an optional introduction and action, then its content.
import type { ReactNode } from "react";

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
          {/* Where the focus lands when the control that held it went with an action (focusHandOver). */}
          <h1 className="page__title" tabIndex={-1} data-focus-landing="">
            {title}
          </h1>
          {intro !== undefined && <p className="page__intro">{intro}</p>}
        </div>
        {action !== undefined && <div className="page__action">{action}</div>}
      </header>
      {children}
    </div>
  );
}
