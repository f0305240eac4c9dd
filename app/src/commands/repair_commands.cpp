// Repair bodies: the job-starting repair_start and repair_result, the newest finished run of a file.
#include "app/src/commands/repair_commands.h"

#include "app/src/commands/call.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/library/library_service.h"
#include "app/src/repair/repair_job.h"
#include "app/src/repair/repair_runs.h"

namespace zv::commands {

namespace {

const JobGuard& repair_guard() {
  static const JobGuard guard{{kRepairJobKind}, nullptr};
  return guard;
}

// Sees only what it uses: the job manager, the library and the repair area.
AppResult<std::int64_t> repair_start(JobManager& jobs, const LibraryService& library,
                                     const RepairsState& repairs, std::int64_t file_id,
                                     RepairSettings settings) {
  // Refused before the file is looked up, so that a busy repair is the answer whatever the id; the
  // enqueue looks again under the job manager's lock, so that a call racing this one is refused too.
  for (const JobView& v : jobs.list_snapshot()) {
    if (v.kind == kRepairJobKind && job_state_unfinished(v.state)) return app_err("repair.busy");
  }
  ZV_TRY_ASSIGN(FileSummary file, library_file_summary(library, file_id));
  ZV_TRY_ASSIGN(JobTask task,
                repair_make_job(repairs, RepairRequest{std::move(file.path), std::move(file.sha256),
                                                       std::move(file.name), std::move(settings)}));
  ZV_TRY_ASSIGN(GuardedEnqueue queued, jobs.enqueue_unless_active(std::move(task), repair_guard()));
  if (!queued.queued) return app_err("repair.busy");
  return *queued.queued;
}

}  // namespace

void cmd_repair_start(RepairContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(settings, arg_required<RepairSettings>(call.args(), "settings", repair_settings_from_value));
  call.answer(repair_start(ctx.jobs, ctx.library, ctx.repairs, file_id, std::move(settings)),
              [](std::int64_t id) { return JsonValue(id); });
}

void cmd_repair_result(RepairContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  auto file = library_file_summary(ctx.library, file_id);
  if (!file.ok()) return call.fail(file.error());
  // Runs of an earlier content of the file stay in their old hash's folder and are not its repair.
  const auto run = repair_latest_result(ctx.repairs, file.value().sha256);
  if (!run) return call.ok_null();
  call.ok_text(repair_result_serialize(*run));
}

}  // namespace zv::commands
