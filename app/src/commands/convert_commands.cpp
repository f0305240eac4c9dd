// Conversion bodies: the view, the batch start, the reveal and the removal.
#include "app/src/commands/convert_commands.h"

#include <filesystem>
#include <system_error>

#include "app/src/commands/call.h"
#include "app/src/convert/batch_job.h"
#include "app/src/convert/convert_state.h"
#include "app/src/convert/install_job.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/settings/settings.h"

namespace zv::commands {

namespace {

AppResult<void> convert_jobs_active(JobManager& jobs) {
  if (jobs.find_active(convert_jobs_guard())) return app_err("convert.busy");
  return Ok{};
}

AppResult<JsonValue> ffmpeg_remove(JobManager& jobs, const ConvertState& convert) {
  ZV_TRY(convert_jobs_active(jobs));
  ZV_TRY(ffmpeg_remove_body(convert));
  return convert_view_body(convert);
}

AppResult<std::int64_t> convert_start(JobManager& jobs, const ConvertState& convert,
                                      const SettingsState& settings, ConvertRequest request) {
  ZV_TRY(convert_jobs_active(jobs));
  // Only the exports folder itself, by the same text, is made here: any other destination must exist.
  if (request.dest && *request.dest == settings.get().exports_dir) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(*request.dest), ec);
    if (ec) return Err{apperror_from_io(ec)};
  }
  ZV_TRY_ASSIGN(JobTask task, convert_validate_request(convert, std::move(request)));
  // The task carries the guard: a batch or an installation queued since the look above still wins.
  return jobs.enqueue(std::move(task));
}

AppResult<std::int64_t> ffmpeg_install(JobManager& jobs, const ConvertState& convert) {
  ZV_TRY(convert_jobs_active(jobs));
  return jobs.enqueue(convert_ffmpeg_install_job_spec(convert));
}

}  // namespace

void cmd_convert_view(ConvertContext& ctx, Call& call) {
  call.ok(convert_view_body(ctx.convert));
}

void cmd_convert_start(ConvertContext& ctx, Call& call) {
  ZV_ARG(request, arg_required<ConvertRequest>(call.args(), "request", convert_request_from_value));
  call.answer(convert_start(ctx.jobs, ctx.convert, ctx.settings, std::move(request)),
              [](std::int64_t id) { return JsonValue(id); });
}

void cmd_convert_reveal(ConvertContext& ctx, Call& call) {
  ZV_ARG(path, arg_string(call.args(), "path"));
  call.answer(convert_reveal_output(ctx.convert, path));
}

void cmd_convert_ffmpeg_install(ConvertContext& ctx, Call& call) {
  call.answer(ffmpeg_install(ctx.jobs, ctx.convert), [](std::int64_t id) { return JsonValue(id); });
}

void cmd_convert_ffmpeg_remove(ConvertContext& ctx, Call& call) {
  call.answer(ffmpeg_remove(ctx.jobs, ctx.convert), [](const JsonValue& v) { return v; });
}

}  // namespace zv::commands
