// Mastering bodies: master_measure queues a measurement of the project as it is now; master_loudness
// answers the latest report of this run.
#include "app/src/commands/master_commands.h"

#include "app/src/commands/call.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/master/loudness_job.h"
#include "app/src/master/master_state.h"
#include "app/src/project/project_service.h"

namespace zv::commands {

namespace {

AppResult<std::int64_t> master_measure(MasterContext& ctx, const std::filesystem::path& path,
                                       std::optional<double> target) {
  ZV_TRY_ASSIGN(Document doc, project_load_document(ctx.projects, path));
  ZV_TRY_ASSIGN(JobTask task, master_make_job(ctx.master, path, std::move(doc), target));
  return ctx.jobs.enqueue(std::move(task));
}

}  // namespace

void cmd_master_measure(MasterContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  ZV_ARG(target, arg_opt_f64(call.args(), "target"));
  call.answer(master_measure(ctx, path, target), [](std::int64_t id) { return JsonValue(id); });
}

void cmd_master_loudness(MasterContext& ctx, Call& call) {
  const auto report = master_latest_loudness(ctx.master);
  call.ok(report ? loudness_report_to_json(*report) : JsonValue());
}

}  // namespace zv::commands
