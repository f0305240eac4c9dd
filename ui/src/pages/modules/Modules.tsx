// The catalogue page: every module of the signed catalogue, grouped as installed, available and planned,
// with their actions and one detail sheet. It keeps no module state: everything follows the stores.
import { useT } from "../../i18n";
import { type ModuleView, text } from "../../core/catalog";
import { selectModules, useModules } from "../../stores/modules";
import { Badge } from "../../components/Badge";
import { Page } from "../../components/Page";
import { Section } from "../../components/Section";
import { Panel } from "../../components/Panel";
import { EmptyState } from "../../components/EmptyState";
import { Grid } from "../../components/icons";
import { Header } from "./Header";
import { ModuleRow } from "./ModuleRow";
import { ModuleSheet, useSheet } from "./ModuleSheet";
import "./modules.css";

export interface ModuleGroups {
  installed: ModuleView[];
  available: ModuleView[];
  planned: ModuleView[];
  outdated: ModuleView[];
}

/** The page's groups, each in the order of the list. */
export function groupsOf(modules: readonly ModuleView[]): ModuleGroups {
  return {
    installed: modules.filter((m) => m.version !== null),
    available: modules.filter((m) => m.version === null && m.status === "available"),
    planned: modules.filter((m) => m.status === "planned"),
    // An update a dependant or the core blocks is not offered: the click would only get the refusal.
    outdated: modules.filter((m) => m.status === "updateAvailable" && m.blocked === null),
  };
}

export function Modules() {
  const t = useT();
  const modules = useModules(selectModules);
  const sheet = useSheet();
  const groups = groupsOf(modules);
  const rows = (list: ModuleView[]) => (
    <Panel>
      <ul className="module-list">
        {list.map((m) => (
          <ModuleRow key={m.id} m={m} onDetails={() => sheet.show(m)} />
        ))}
      </ul>
    </Panel>
  );

  return (
    <Page title={t("modules.title")} intro={t("modules.intro")}>
      <Header outdated={groups.outdated} />
      <Section title={t("modules.installed")}>
        {groups.installed.length > 0 ? (
          rows(groups.installed)
        ) : (
          <Panel>
            <EmptyState
              icon={Grid}
              title={t("modules.installedEmpty")}
              hint={t(groups.available.length > 0 ? "modules.installedEmptyHint" : "modules.nothingPublished")}
            />
          </Panel>
        )}
      </Section>
      {groups.available.length > 0 && <Section title={t("modules.available")}>{rows(groups.available)}</Section>}
      {groups.planned.length > 0 && (
        <Section title={t("modules.planned")}>
          <Panel>
            <ul className="module-list">
              {groups.planned.map((m) => (
                <li key={m.id}>
                  <button type="button" className="module-planned" onClick={() => sheet.show(m)}>
                    <span className="module-planned__name">{text(m.name)}</span>
                    <span className="module-planned__summary" title={text(m.summary)}>
                      {text(m.summary)}
                    </span>
                    <Badge>{t("modules.plannedPhase", { n: m.plannedPhase ?? undefined })}</Badge>
                  </button>
                </li>
              ))}
            </ul>
          </Panel>
        </Section>
      )}
      <ModuleSheet m={sheet.module} open={sheet.open} onOpenChange={sheet.setOpen} />
    </Page>
  );
}
