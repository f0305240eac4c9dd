// What the cards and the table rows say and do alike: open a project in the studio, its details line and
// its badge (open, missing or unreadable).
import { useNavigate } from "react-router";
import { useT } from "../../i18n";
import { formatLength } from "../../core/format";
import { tMessage } from "../../core/messages";
import { type ProjectSummary, useProject } from "../../stores/project";
import { Badge } from "../../components/Badge";

export function useEntry() {
  const t = useT();
  const navigate = useNavigate();
  const open = async (p: ProjectSummary) => {
    if (p.error) return;
    if (await useProject.getState().open(p.path)) navigate("/studio");
  };
  const details = (p: ProjectSummary) =>
    p.error
      ? tMessage(p.error)
      : t("studio.trackCount", { count: p.trackCount }) +
        (p.durationMs > 0 ? `, ${formatLength(p.durationMs / 1000)}` : "");
  const badge = (p: ProjectSummary) =>
    p.error ? (
      <Badge tone="danger">{t(p.error.code === "project.notFound" ? "library.missing" : "projects.unreadable")}</Badge>
    ) : p.open ? (
      <Badge tone="signal">{t("projects.isOpen")}</Badge>
    ) : null;
  return { t, open, details, badge };
}
