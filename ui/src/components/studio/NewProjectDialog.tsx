// "Nouveau projet": the name of a project to create; once it is created, the studio opens on it. The
// projects page and the studio's empty state both offer it.
import { useNavigate } from "react-router";
import { useT } from "../../i18n";
import { useProject } from "../../stores/project";
import { NameDialog } from "../NameDialog";

export function NewProjectDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const t = useT();
  const navigate = useNavigate();
  return (
    <NameDialog
      open={open}
      onOpenChange={onOpenChange}
      title={t("projects.new")}
      description={t("projects.newHint")}
      label={t("projects.name")}
      initial={t("projects.defaultName")}
      submitText={t("projects.create")}
      cancelText={t("common.cancel")}
      onSubmit={async (name) => {
        if (await useProject.getState().create(name)) navigate("/studio");
      }}
    />
  );
}
