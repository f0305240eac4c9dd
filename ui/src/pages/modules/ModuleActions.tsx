// A module's buttons: open, install (or update, repair, retry) and a menu with details, rollback and
// uninstall. Which are offered follows only from the record and its install job.
import { useNavigate } from "react-router";
import { type Translate, useT } from "../../i18n";
import { canOpen, type ModuleView, text } from "../../core/catalog";
import type { Job } from "../../stores/jobs";
import { useModules } from "../../stores/modules";
import { Button } from "../../components/Button";
import { ArrowDownBox, Dots } from "../../components/icons";
import { Menu, type MenuEntry } from "../../components/Menu";
import { moduleFlags, useModuleJob } from "./moduleJob";

const INSTALL_TEXT = {
  available: "modules.install",
  broken: "modules.reinstall",
  updateAvailable: "modules.update",
} as const;

/** The install button's text, or null when the button is not offered. */
export function installLabel(t: Translate, m: ModuleView, job: Job | undefined): string | null {
  const { busy, failed, installable } = moduleFlags(m, job);
  if (busy || !installable) return null;
  if (m.status !== "available" && m.status !== "updateAvailable" && m.status !== "broken") return null;
  if (failed) return t("modules.retry");
  return t(INSTALL_TEXT[m.status], { version: m.availableVersion ?? undefined });
}

export function menuEntries(
  t: Translate,
  m: ModuleView,
  job: Job | undefined,
  store: { rollback(m: ModuleView): unknown; uninstall(m: ModuleView): unknown },
  onDetails?: () => void,
): MenuEntry[] {
  const { busy } = moduleFlags(m, job);
  const items: MenuEntry[] = [];
  if (onDetails) items.push({ label: t("modules.details"), onSelect: onDetails });
  if (m.version !== null && m.previousVersion !== null) {
    items.push({
      label: t("modules.rollback", { version: m.previousVersion }),
      onSelect: () => void store.rollback(m),
      disabled: busy,
    });
  }
  if (m.version !== null) {
    if (items.length > 0) items.push("separator");
    items.push({
      label: t("modules.uninstall"),
      onSelect: () => void store.uninstall(m),
      danger: true,
      disabled: busy,
    });
  }
  return items;
}

export function ModuleActions({ m, onDetails }: { m: ModuleView; onDetails?: () => void }) {
  const t = useT();
  const navigate = useNavigate();
  const job = useModuleJob(m);
  const install = useModules((s) => s.install);
  const rollback = useModules((s) => s.rollback);
  const uninstall = useModules((s) => s.uninstall);
  const installText = installLabel(t, m, job);
  const items = menuEntries(t, m, job, { rollback, uninstall }, onDetails);
  const name = text(m.name);

  return (
    <div className="module-actions">
      {canOpen(m) && (
        <Button variant={installText === null ? "primary" : "secondary"} onClick={() => navigate(`/m/${m.id}`)}>
          {t("modules.open")}
        </Button>
      )}
      {installText !== null && (
        <Button variant="primary" onClick={() => void install(m.id)}>
          <ArrowDownBox size={16} />
          {installText}
        </Button>
      )}
      {items.length > 0 && (
        <Menu
          items={items}
          trigger={
            <button
              type="button"
              className="icon-button"
              aria-label={t("modules.actions", { name })}
              title={t("modules.actions", { name })}
            >
              <Dots size={18} />
            </button>
          }
        />
      )}
    </div>
  );
}
