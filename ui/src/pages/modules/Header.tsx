// The catalogue's header: its last failure, the refresh, "update all" while updates wait, and the
// catalogue's date.
import { i18n, useT } from "../../i18n";
import { type ModuleView, withModuleNames } from "../../core/catalog";
import { tMessage } from "../../core/messages";
import { selectModules, useModules } from "../../stores/modules";
import { Button } from "../../components/Button";
import { ErrorBanner } from "../../components/ErrorBanner";
import { Refresh } from "../../components/icons";

/** The catalogue's generation time as a long date and a short time, in the interface language by default. */
export function catalogDate(ms: number, locale: string = i18n.language): string {
  return new Intl.DateTimeFormat(locale, { dateStyle: "long", timeStyle: "short" }).format(new Date(ms));
}

/** One install request per outdated module, all sent at once: the back end queues them. */
export function updateAll(outdated: readonly ModuleView[], install: (id: string) => Promise<void>): void {
  for (const m of outdated) void install(m.id);
}

export function Header({ outdated }: { outdated: readonly ModuleView[] }) {
  const t = useT();
  const error = useModules((s) => s.error);
  const modules = useModules(selectModules);
  const canRefresh = useModules((s) => s.view?.canRefresh ?? false);
  const generatedAt = useModules((s) => s.view?.catalogGeneratedAt ?? 0);
  const refreshing = useModules((s) => s.refreshing);
  const { refresh, install, clearError } = useModules.getState();
  if (error === null && !canRefresh) return null;
  return (
    <div className="modules__header">
      {error !== null && (
        <ErrorBanner
          message={tMessage(withModuleNames(error, modules))}
          onClose={clearError}
          closeText={t("common.close")}
        />
      )}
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
