// Mastering bodies: master_measure queues a measurement of the project as it is now; master_loudness
// answers the latest report of this run.
#include "app/src/commands/master_commands.h"

#include "app/src/commands/call.h"
#include "app/src/master/loudness_job.h"
#include "app/src/master/master_state.h"
#include "app/src/master/measure_start.h"

namespace zv::commands {

void cmd_master_measure(MasterContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  ZV_ARG(target, arg_opt_f64(call.args(), "target"));
  call.answer(master_measure_start(ctx.jobs, ctx.projects, ctx.master, path, target),
              [](std::int64_t id) { return JsonValue(id); });
}

void cmd_master_loudness(MasterContext& ctx, Call& call) {
  const auto report = master_latest_loudness(ctx.master);
  call.ok(report ? loudness_report_to_json(*report) : JsonValue());
}

}  // namespace zv::commands
