// The transport bar's jobs button: the number of active jobs, a pulsing dot while one runs, and the whole
// job list in a popover.
import * as Popover from "@radix-ui/react-popover";
import { useT } from "../../i18n";
import { isActive, useJobs } from "../../core/jobs";
import { Clock } from "../../ui/icons";
import { JobList } from "./JobList";

export function JobsIndicator() {
  const t = useT();
  const active = useJobs((s) => Object.values(s.jobs).filter(isActive).length);
  const running = useJobs((s) => Object.values(s.jobs).some((j) => j.state === "running"));

  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <button type="button" className="jobs-indicator">
          <span className="jobs-indicator__icon">
            <Clock size={18} />
            {running && <span className="jobs-indicator__dot anim-pulse-dot" data-testid="jobs-running-dot" />}
          </span>
          <span>{active > 0 ? t("jobs.active", { count: active }) : t("jobs.title")}</span>
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="popover jobs-popover anim-pop-in" side="top" align="end" sideOffset={10} collisionPadding={12}>
          <h2 className="popover__title">{t("jobs.title")}</h2>
          <div className="jobs-popover__list">
            <JobList />
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
