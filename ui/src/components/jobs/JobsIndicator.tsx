// The transport bar's jobs button: the number of active jobs, a pulsing dot while one runs, a mark while a
// job of this run ended badly and the list has not been opened since, and the whole job list in a popover.
import * as Popover from "@radix-ui/react-popover";
import { useT } from "../../i18n";
import { isActive, useJobs } from "../../stores/jobs";
import { Clock } from "../icons";
import { JobList } from "./JobList";

export function JobsIndicator() {
  const t = useT();
  const active = useJobs((s) => Object.values(s.jobs).filter(isActive).length);
  const running = useJobs((s) => Object.values(s.jobs).some((j) => j.state === "running"));
  const attention = useJobs((s) => s.attention.length > 0);

  return (
    <Popover.Root onOpenChange={(open) => open && useJobs.getState().markSeen()}>
      <Popover.Trigger asChild>
        <button type="button" className="jobs-indicator" title={attention ? t("jobs.attention") : undefined}>
          <span className="jobs-indicator__icon">
            <Clock size={18} />
            {running && <span className="jobs-indicator__dot anim-pulse-dot" data-testid="jobs-running-dot" />}
            {attention && <span className="jobs-indicator__alert" data-testid="jobs-attention" />}
          </span>
          <span>{active > 0 ? t("jobs.active", { count: active }) : t("jobs.title")}</span>
          {attention && <span className="visually-hidden">{t("jobs.attention")}</span>}
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          className="popover jobs-popover anim-pop-in"
          side="top"
          align="end"
          sideOffset={10}
          collisionPadding={12}
        >
          <h2 className="popover__title">{t("jobs.title")}</h2>
          <div className="jobs-popover__list">
            <JobList />
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
