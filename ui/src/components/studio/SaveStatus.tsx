// Whether the open project is saved, autosaved or has changes of its own, and when; an autosave that
// failed says why.
import { useT } from "../../i18n";
import { tMessage } from "../../core/messages";
import type { ProjectView } from "../../stores/project";
import { clockTime } from "./clock";

export function SaveStatus({ view }: { view: ProjectView }) {
  const t = useT();
  if (view.autosaveError) {
    return (
      <p className="save-status save-status--danger">
        {t("studio.autosaveFailed", { detail: tMessage(view.autosaveError) })}
      </p>
    );
  }
  if (!view.dirty) {
    return (
      <p className="save-status">
        {view.savedAt === null ? t("studio.saved") : t("studio.savedAt", { time: clockTime(view.savedAt) })}
      </p>
    );
  }
  return (
    <p className="save-status">
      <span className="save-status__dot" aria-hidden />
      {view.autosavedAt === null
        ? t("studio.unsaved")
        : t("studio.unsavedAutosaved", { time: clockTime(view.autosavedAt) })}
    </p>
  );
}
