// A folder setting: its path, and the button that asks for another folder.
import { useT } from "../../i18n";
import { inShell } from "../../core/ipc";
import { useSettings } from "../../stores/settings";
import { Button } from "../../components/Button";
import { Folder } from "../../components/icons";
import { Row } from "./Row";

export function FolderRow({
  label,
  hint,
  field,
}: {
  label: string;
  hint: string;
  field: "projectsDir" | "exportsDir";
}) {
  const t = useT();
  const path = useSettings((s) => s.settings[field]);
  const chooseFolder = useSettings((s) => s.chooseFolder);

  return (
    <Row
      label={<span id={`${field}-label`}>{label}</span>}
      hint={
        <>
          <p>{hint}</p>
          {path ? (
            <p className="settings-path" title={path}>
              <Folder size={14} />
              <span className="settings-path__text selectable">{path}</span>
            </p>
          ) : (
            <p>{t("settings.desktopOnly")}</p>
          )}
        </>
      }
    >
      {/* Two rows share the button's name: the row's label tells them apart. */}
      <Button disabled={!inShell} aria-describedby={`${field}-label`} onClick={() => void chooseFolder(field, label)}>
        {t("settings.changeFolder")}
      </Button>
    </Row>
  );
}
