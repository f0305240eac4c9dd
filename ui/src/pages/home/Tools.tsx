// The installed tools, each opening its page; or how to get some.
import type { CSSProperties } from "react";
import { useNavigate } from "react-router";
import { useT } from "../../i18n";
import { canOpen, FAMILIES, familyOf, moduleColor, type ModuleView, text } from "../../core/catalog";
import { selectModules, useModules } from "../../stores/modules";
import { EmptyState } from "../../components/EmptyState";
import { Panel } from "../../components/Panel";
import { Section } from "../../components/Section";
import { Grid } from "../../components/icons";
import { ModuleTile } from "../../components/ModuleTile";

/** The installed modules that can be opened, by family, in the list's order within a family. */
export function tools(modules: readonly ModuleView[]): ModuleView[] {
  const usable = modules.filter(canOpen);
  return FAMILIES.flatMap((family) => usable.filter((m) => familyOf(m) === family));
}

export function Tools() {
  const t = useT();
  const navigate = useNavigate();
  const shown = tools(useModules(selectModules));
  return (
    <Section title={t("home.tools")}>
      {shown.length === 0 ? (
        <Panel>
          <EmptyState icon={Grid} title={t("home.toolsEmpty")} hint={t("home.toolsHint")} />
        </Panel>
      ) : (
        <div className="home__tools">
          {shown.map((m) => (
            <button
              key={m.id}
              type="button"
              className="home__tool"
              style={{ "--accent": moduleColor(m) } as CSSProperties}
              onClick={() => navigate(`/m/${m.id}`)}
            >
              <ModuleTile m={m} size={40} />
              <span className="home__tool-text">
                <span className="home__tool-name">{text(m.name)}</span>
                <span className="home__tool-summary">{text(m.summary)}</span>
              </span>
            </button>
          ))}
        </div>
      )}
    </Section>
  );
}
