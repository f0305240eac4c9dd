// The catalogue page: every module of the signed catalogue, grouped as installed, available and planned,
// with their actions and one detail sheet. It keeps no module state: everything follows the stores.
import { i18n, useT } from "../../i18n";
import { type ModuleView, text } from "../../core/catalog";
import { formatBytes } from "../../core/format";
import { tMessage } from "../../core/messages";
import { selectModules, useModules } from "../../core/modules";
import { Badge, Button, ErrorBanner } from "../../ui/controls";
import { EmptyState, Page, Panel, Section } from "../../ui/frame";
import { Grid, Refresh } from "../../ui/icons";
import { ModuleActions } from "./ModuleActions";
import { ModuleBadge } from "./ModuleBadge";
import { ModuleNote } from "./ModuleNote";
import { ModuleSheet, useSheet } from "./ModuleSheet";
import { ModuleTile } from "./ModuleTile";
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
    outdated: modules.filter((m) => m.status === "updateAvailable"),
  };
}

/** The catalogue's generation time as a long date and a short time, in the system's locale by default. */
export function catalogDate(ms: number, locale?: string): string {
  return new Intl.DateTimeFormat(locale, { dateStyle: "long", timeStyle: "short" }).format(new Date(ms));
}

/** One install request per outdated module, all sent at once: the back end queues them. */
export function updateAll(outdated: readonly ModuleView[], install: (id: string) => Promise<void>): void {
  for (const m of outdated) void install(m.id);
}

function ModuleRow({ m, onDetails }: { m: ModuleView; onDetails: () => void }) {
  const t = useT();
  const meta =
    m.version !== null
      ? t("modules.versionLabel", { version: m.version })
      : m.availableVersion !== null
        ? t("modules.versionSize", { version: m.availableVersion, size: formatBytes(m.availableSize ?? 0, i18n.language) })
        : null;
  return (
    <li className="module-row">
      <ModuleTile m={m} size={40} />
      <div className="module-row__body">
        <div className="module-row__line">
          <button type="button" className="module-row__name" onClick={onDetails}>
            {text(m.name)}
          </button>
          <ModuleBadge m={m} />
          {meta !== null && <span className="module-row__meta tabular">{meta}</span>}
        </div>
        <p className="module-row__summary">{text(m.summary)}</p>
        <ModuleNote m={m} />
      </div>
      <ModuleActions m={m} onDetails={onDetails} />
    </li>
  );
}

function Header({ outdated }: { outdated: readonly ModuleView[] }) {
  const t = useT();
  const error = useModules((s) => s.error);
  const canRefresh = useModules((s) => s.view?.canRefresh ?? false);
  const generatedAt = useModules((s) => s.view?.catalogGeneratedAt ?? 0);
  const refreshing = useModules((s) => s.refreshing);
  const { refresh, install, clearError } = useModules.getState();
  if (error === null && !canRefresh) return null;
  return (
    <div className="modules__header">
      {error !== null && <ErrorBanner message={tMessage(error)} onClose={clearError} closeText={t("common.close")} />}
      {canRefresh && (
        <div className="modules__bar">
          <Button disabled={refreshing} onClick={() => void refresh()}>
            <Refresh size={16} className={refreshing ? "modules__spin" : undefined} />
            {t("modules.refresh")}
          </Button>
          {outdated.length > 0 && (
            <Button variant="primary" onClick={() => updateAll(outdated, install)}>
              {t("modules.updateAll", { count: outdated.length })}
            </Button>
          )}
          <span className="modules__date">{t("modules.catalogDate", { date: catalogDate(generatedAt) })}</span>
        </div>
      )}
    </div>
  );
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
                    <span className="module-planned__summary">{text(m.summary)}</span>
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
