// What a project opened after the program stopped without finishing offers back: the edits its autosave
// holds, and the takes recorded into its media folder that none of its tracks lists (a program stopped
// mid-take, a save that failed). Each offer stays until it is answered.
import { useT } from "../../i18n";
import { type ProjectView, useProject } from "../../stores/project";
import { Button } from "../Button";
import { keepFocus } from "../focusHandOver";
import { clockTime } from "./clock";

/** « name », « name » for the takes' file names. */
export function takeNames(takes: readonly string[]): string {
  return takes.map((path) => `« ${path.slice(path.lastIndexOf("/") + 1)} »`).join(", ");
}

// An answer takes its banner away, and the focus with it: it stays in the studio.
function answer(run: () => Promise<unknown>) {
  return () => {
    keepFocus();
    void run();
  };
}

export function RecoveryBanner({ view }: { view: ProjectView }) {
  const t = useT();
  const store = useProject();
  const takes = view.unlistedTakes ?? [];
  return (
    <>
      {view.recoverable !== null && (
        <div role="alert" className="warning-banner">
          <p>{t("studio.recoverable", { time: clockTime(view.recoverable) })}</p>
          <Button onClick={answer(() => store.recover(true))}>{t("studio.recover")}</Button>
          <Button onClick={answer(() => store.recover(false))}>{t("studio.discardRecovery")}</Button>
        </div>
      )}
      {takes.length > 0 && (
        <div role="alert" className="warning-banner">
          <p>{t("studio.unlistedTakes", { count: takes.length, names: takeNames(takes) })}</p>
          <Button onClick={answer(() => store.recoverTakes(true))}>
            {t("studio.addTakes", { count: takes.length })}
          </Button>
          <Button title={t("studio.ignoreTakesHint")} onClick={answer(() => store.recoverTakes(false))}>
            {t("studio.ignoreTakes")}
          </Button>
        </div>
      )}
    </>
  );
}
