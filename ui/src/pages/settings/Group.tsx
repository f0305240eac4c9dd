// A titled group of settings rows on one panel.
import type { ReactNode } from "react";
import { Panel } from "../../components/Panel";

export function Group({ id, title, children }: { id?: string; title: ReactNode; children?: ReactNode }) {
  return (
    <section id={id} className="settings-group">
      <h2 className="section__title">{title}</h2>
      <Panel className="settings-group__panel">{children}</Panel>
    </section>
  );
}
