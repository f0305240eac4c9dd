// Repair bodies: the job-starting repair_start and repair_result, the newest finished run of a file.
#include "app/src/commands/repair_commands.h"

#include "app/src/commands/call.h"
#include "app/src/library/library_service.h"
#include "app/src/repair/repair_runs.h"
#include "app/src/repair/repair_start.h"

namespace zv::commands {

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
