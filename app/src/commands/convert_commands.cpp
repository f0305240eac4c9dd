// Conversion bodies: the view and the removal.
#include "app/src/commands/convert_commands.h"

#include <string_view>

#include "app/src/commands/call.h"
#include "app/src/convert/convert_state.h"
#include "app/src/jobs/job_manager.h"

namespace zv::commands {

namespace {

constexpr std::string_view kBusyKinds[] = {"convert.batch", "convert.ffmpeg.install"};

AppResult<JsonValue> ffmpeg_remove(JobManager& jobs, const ConvertState& convert) {
  for (const JobView& v : jobs.list_snapshot()) {
    if (!job_state_unfinished(v.state)) continue;
    for (std::string_view kind : kBusyKinds)
      if (v.kind == kind) return app_err("convert.busy");
  }
  ZV_TRY(ffmpeg_remove_body(convert));
  return convert_view_body(convert);
}

}  // namespace

void cmd_convert_view(ConvertContext& ctx, Call& call) {
  call.ok(convert_view_body(ctx.convert));
}

void cmd_convert_ffmpeg_remove(ConvertContext& ctx, Call& call) {
  call.answer(ffmpeg_remove(ctx.jobs, ctx.convert), [](const JsonValue& v) { return v; });
}

}  // namespace zv::commands
