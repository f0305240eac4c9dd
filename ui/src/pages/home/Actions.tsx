// The home page's everyday actions: import, new project, open a project folder, the modules catalogue.
import type { CSSProperties } from "react";
import { useNavigate } from "react-router";
import { useT } from "../../i18n";
import { inShell } from "../../core/ipc";
import { useProject } from "../../stores/project";
import { ArrowDownBox, Folder, type Icon, Plus, Sparkles } from "../../components/icons";
import { importFiles } from "./importFiles";

// The everyday actions; all but the modules catalogue need the back end.
const ACTIONS: readonly {
  key: string;
  icon: Icon;
  accent: string;
  needsShell: boolean;
  run: (navigate: ReturnType<typeof useNavigate>) => void;
}[] = [
  { key: "import", icon: ArrowDownBox, accent: "--c-sky", needsShell: true, run: () => void importFiles() },
  {
    key: "newProject",
    icon: Plus,
    accent: "--violet",
    needsShell: true,
    run: (go) => go("/projets", { state: { create: true } }),
  },
  {
    key: "openProject",
    icon: Folder,
    accent: "--c-lilac",
    needsShell: true,
    run: (go) =>
      void useProject
        .getState()
        .openFolder()
        .then((ok) => ok && go("/studio")),
  },
  { key: "modules", icon: Sparkles, accent: "--c-sun", needsShell: false, run: (go) => go("/modules") },
];

export function Actions() {
  const t = useT();
  const navigate = useNavigate();
  return (
    <div className="home__actions">
      {ACTIONS.map(({ key, icon: IconComponent, accent, needsShell, run }) => (
        <button
          key={key}
          type="button"
          className="home__action"
          disabled={needsShell && !inShell}
          onClick={() => run(navigate)}
        >
          <span className="home__action-tile" style={{ "--accent": `var(${accent})` } as CSSProperties}>
            <IconComponent size={20} />
          </span>
          <span className="home__action-text">
            <span className="home__action-label">{t(`home.shortcut.${key}`)}</span>
            <span className="home__action-hint">{t(`home.shortcut.${key}Hint`)}</span>
          </span>
        </button>
      ))}
    </div>
  );
}
