// One line under a module's name: its install progress while the job runs, else why it failed, why it is
// broken or why it cannot be installed; nothing at all when none applies.
import { useT } from "../../i18n";
import { type ModuleView, withModuleNames } from "../../core/catalog";
import type { AppError } from "../../core/appError";
import { isActive, type Job } from "../../stores/jobs";
import { selectModules, useModules } from "../../stores/modules";
import { tMessage } from "../../core/messages";
import { Lock } from "../../components/icons";
import { useModuleJob } from "./moduleJob";
import { Progress } from "./Progress";

/** What the note says when no job runs, in order of preference, or null for no note. */
export function noteMessage(
  m: Pick<ModuleView, "status" | "error" | "blocked">,
  job: Job | undefined,
): { error: AppError; kind: "failed" | "broken" | "blocked" } | null {
  if (job?.state === "failed" && job.error) return { error: job.error, kind: "failed" };
  if (m.error) return { error: m.error, kind: "broken" };
  if (m.blocked && (m.status === "available" || m.status === "updateAvailable"))
    return { error: m.blocked, kind: "blocked" };
  return null;
}

export function ModuleNote({ m }: { m: ModuleView }) {
  const t = useT();
  const job = useModuleJob(m);
  const modules = useModules(selectModules);
  if (job && isActive(job)) return <Progress m={m} job={job} />;
  const message = noteMessage(m, job);
  if (message === null) return null;
  const said = tMessage(withModuleNames(message.error, modules));
  if (message.kind === "blocked") {
    return (
      <p className="module-note module-note--blocked selectable">
        <Lock size={14} />
        <span>{said}</span>
      </p>
    );
  }
  return (
    <p className="module-note module-note--danger selectable">
      {message.kind === "failed" && (
        <strong className="module-note__lead">
          {t(m.version !== null ? "modules.updateFailed" : "modules.installFailed")}{" "}
        </strong>
      )}
      {said}
    </p>
  );
}
