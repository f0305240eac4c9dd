// The date a project shows: when it was last opened, or created when it never was.
import type { ProjectSummary } from "../../stores/project";

export function projectDate(p: ProjectSummary, dateStyle: "long" | "medium", locale = "fr"): string {
  return new Intl.DateTimeFormat(locale, { dateStyle }).format(new Date(p.openedAt ?? p.createdAt));
}
