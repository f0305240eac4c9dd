// The play queue above the list: what plays next, in order; the same file may stand in it several times.
import { useMemo } from "react";
import { useT } from "../../i18n";
import { displayTitle, useLibrary } from "../../stores/library";
import { useUi } from "../../stores/ui";
import { Cross } from "../../components/icons";

export function PlayQueue() {
  const t = useT();
  const queue = useUi((s) => s.queue);
  const files = useLibrary((s) => s.files);
  const byId = useMemo(() => new Map(files.map((f) => [f.id, f])), [files]);
  if (queue.length === 0) return null;
  return (
    <section className="play-queue" aria-label={t("drawer.queue")}>
      <div className="play-queue__head">
        <h3 className="play-queue__title">{t("drawer.queueCount", { count: queue.length })}</h3>
        <button type="button" className="text-button" onClick={() => useUi.getState().clearQueue()}>
          {t("drawer.queueClear")}
        </button>
      </div>
      <ol className="play-queue__list">
        {queue.map((id, place) => {
          const file = byId.get(id);
          return (
            <li key={place} className="play-queue__entry">
              <span className="play-queue__place tabular">{place + 1}</span>
              <span className="play-queue__name">{file !== undefined ? displayTitle(file) : "—"}</span>
              <button
                type="button"
                className="icon-button play-queue__remove"
                aria-label={t("drawer.queueRemove")}
                title={t("drawer.queueRemove")}
                onClick={() => useUi.getState().dequeue(place)}
              >
                <Cross size={16} />
              </button>
            </li>
          );
        })}
      </ol>
    </section>
  );
}
