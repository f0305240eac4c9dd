// A job's log, read once each time it is shown.
import { useEffect, useState } from "react";
import { i18n, useT } from "../../i18n";
import type { AppError } from "../../core/appError";
import { type LogEntry, useJobs } from "../../stores/jobs";
import { tMessage } from "../../core/messages";

type Loaded = { entries: LogEntry[] } | { error: AppError };

export function JobLog({ id }: { id: number }) {
  const t = useT();
  const [loaded, setLoaded] = useState<Loaded | null>(null);

  useEffect(() => {
    let live = true;
    useJobs
      .getState()
      .readLog(id)
      .then(
        (entries) => live && setLoaded({ entries }),
        (error: AppError) => live && setLoaded({ error }),
      );
    return () => {
      live = false;
    };
  }, [id]);

  if (loaded === null) return <p className="job-log__note">{t("jobs.logLoading")}</p>;
  // A log that could not be read says why, rather than passing for an empty one.
  if ("error" in loaded)
    return <p className="job-log__note job-log__note--error selectable">{tMessage(loaded.error)}</p>;
  if (loaded.entries.length === 0) return <p className="job-log__note">{t("jobs.logEmpty")}</p>;
  const time = new Intl.DateTimeFormat(i18n.language, {
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
  });
  return (
    <ol className="job-log selectable">
      {loaded.entries.map((e, i) => (
        <li key={i} className={`job-log__entry job-log__entry--${e.level}`}>
          <time className="tabular">{time.format(e.at)}</time> {tMessage(e)}
        </li>
      ))}
    </ol>
  );
}
