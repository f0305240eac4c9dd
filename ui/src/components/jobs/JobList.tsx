// The job list, newest first; the home page shows only the active jobs.
import { useMemo } from "react";
import { useT } from "../../i18n";
import { isActive, sortJobs, useJobs } from "../../stores/jobs";
import { tMessage } from "../../core/messages";
import { ErrorBanner } from "../ErrorBanner";
import { EmptyState } from "../EmptyState";
import { Clock } from "../icons";
import { JobRow } from "./JobRow";

export function JobList({ activeOnly = false }: { activeOnly?: boolean }) {
  const t = useT();
  const jobs = useJobs((s) => s.jobs);
  const error = useJobs((s) => s.error);
  const clearError = useJobs((s) => s.clearError);
  const shown = useMemo(() => sortJobs(jobs).filter((j) => !activeOnly || isActive(j)), [jobs, activeOnly]);

  return (
    <div className="job-list">
      {error && <ErrorBanner message={tMessage(error)} onClose={clearError} closeText={t("common.close")} />}
      {shown.length === 0 ? (
        <EmptyState icon={Clock} title={t("jobs.empty")} hint={t("jobs.emptyHint")} />
      ) : (
        shown.map((job) => <JobRow key={job.id} job={job} />)
      )}
    </div>
  );
}
