// A module's facts on its sheet: versions, download size, permissions and dependencies.
import type { ReactNode } from "react";
import { i18n, type Translate, useT } from "../../i18n";
import { type ModuleView, text } from "../../core/catalog";
import { formatBytes } from "../../core/format";
import { selectModules, useModules } from "../../stores/modules";

export function permissionLabel(t: Translate, permission: string): string {
  return t(`modules.permission.${permission.replace(".", "_")}`, undefined, permission);
}

export function dependencyName(t: Translate, id: string, modules: readonly ModuleView[]): string {
  const known = modules.find((m) => m.id === id);
  if (known) return text(known.name);
  if (id.startsWith("core.")) return t("modules.coreComponent", { id: id.slice("core.".length) });
  return id;
}

function Fact({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="module-sheet__fact">
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

export function Facts({ m }: { m: ModuleView }) {
  const t = useT();
  const modules = useModules(selectModules);
  const dependencies = Object.entries(m.dependencies);
  return (
    <dl className="module-sheet__facts">
      {m.version !== null && <Fact label={t("modules.installedVersion")}>{m.version}</Fact>}
      {m.availableVersion !== null && m.availableVersion !== m.version && (
        <Fact label={t("modules.availableVersion")}>{m.availableVersion}</Fact>
      )}
      {m.previousVersion !== null && <Fact label={t("modules.previousVersion")}>{m.previousVersion}</Fact>}
      {m.availableSize !== null && <Fact label={t("modules.size")}>{formatBytes(m.availableSize, i18n.language)}</Fact>}
      <Fact label={t("modules.permissions")}>
        {m.permissions.length === 0 ? (
          <span className="module-sheet__muted">{t("modules.noPermission")}</span>
        ) : (
          <ul className="module-sheet__lines">
            {m.permissions.map((p) => (
              <li key={p}>{permissionLabel(t, p)}</li>
            ))}
          </ul>
        )}
      </Fact>
      {dependencies.length > 0 && (
        <Fact label={t("modules.dependencies")}>
          <ul className="module-sheet__lines">
            {dependencies.map(([id, requirement]) => (
              <li key={id}>
                {dependencyName(t, id, modules)} <span className="module-sheet__muted">{requirement}</span>
              </li>
            ))}
          </ul>
        </Fact>
      )}
    </dl>
  );
}
