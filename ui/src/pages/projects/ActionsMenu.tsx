// The menu of one project: open, rename, duplicate and export; only "forget" for one that cannot be read.
import { useT } from "../../i18n";
import { type ProjectSummary, useProject } from "../../stores/project";
import { Dots } from "../../components/icons";
import { Menu, type MenuEntry } from "../../components/Menu";
import { useEntry } from "./useEntry";

export function ActionsMenu({ project, onRename }: { project: ProjectSummary; onRename: () => void }) {
  const t = useT();
  const { open } = useEntry();
  const store = useProject.getState();
  const items: MenuEntry[] = project.error
    ? [{ label: t("projects.forget"), onSelect: () => void store.forget(project.path), danger: true }]
    : [
        { label: t("projects.open"), onSelect: () => void open(project) },
        { label: t("projects.rename"), onSelect: onRename },
        { label: t("projects.duplicate"), onSelect: () => void store.duplicate(project.path) },
        "separator",
        { label: t("projects.exportWithSources"), onSelect: () => void store.exportArchive(project, true) },
        { label: t("projects.exportLight"), onSelect: () => void store.exportArchive(project, false) },
      ];
  return (
    <Menu
      items={items}
      trigger={
        <button type="button" className="icon-button" aria-label={t("projects.actions", { name: project.name })}>
          <Dots size={18} />
        </button>
      }
    />
  );
}
