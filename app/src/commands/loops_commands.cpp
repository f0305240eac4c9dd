// Loop bodies: the job-starting loops_analyze and loops_export, loops_reveal, and the readers of a stored
// analysis (its report and its peaks).
#include "app/src/commands/loops_commands.h"

#include "app/src/commands/call.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/library/library_service.h"
#include "app/src/loops/analyze_job.h"
#include "app/src/loops/export_job.h"
#include "app/src/loops/loops_state.h"

namespace zv::commands {

namespace {

const JobGuard& export_guard() {
  static const JobGuard guard{{kLoopsExportKind}, nullptr};
  return guard;
}

AppResult<std::int64_t> loops_analyze(LoopsContext& ctx, std::int64_t file_id,
                                      const std::optional<std::string>& stem) {
  ZV_TRY_ASSIGN(const SourcePath source, library_source_path(ctx.library, file_id, stem));
  return ctx.jobs.enqueue(loops_make_analyze_job(ctx.loops, file_id, source));
}

AppResult<std::int64_t> loops_export(LoopsContext& ctx, std::int64_t file_id,
                                     const std::optional<std::string>& stem, LoopExportOptions options) {
  // One export at a time, refused before the file is looked up; the enqueue looks again under the job
  // manager's lock, so that a call racing this one is refused too.
  for (const JobView& v : ctx.jobs.list_snapshot()) {
    if (v.kind == kLoopsExportKind && job_state_unfinished(v.state)) return app_err("loops.busy");
  }
  ZV_TRY_ASSIGN(SourcePath source, library_source_path(ctx.library, file_id, stem));
  ZV_TRY_ASSIGN(JobTask task,
                loops_make_export_job(ctx.loops, ExportRequest{std::move(source.path), std::move(options)}));
  ZV_TRY_ASSIGN(GuardedEnqueue queued, ctx.jobs.enqueue_unless_active(std::move(task), export_guard()));
  if (!queued.queued) return app_err("loops.busy");
  return *queued.queued;
}

JsonValue job_id(std::int64_t id) {
  return JsonValue(id);
}

}  // namespace

void cmd_loops_analyze(LoopsContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(stem, arg_opt_string(call.args(), "stem"));
  call.answer(loops_analyze(ctx, file_id, stem), job_id);
}

void cmd_loops_export(LoopsContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(stem, arg_opt_string(call.args(), "stem"));
  ZV_ARG(options, arg_required<LoopExportOptions>(call.args(), "options", loop_export_options_from_value));
  call.answer(loops_export(ctx, file_id, stem, std::move(options)), job_id);
}

void cmd_loops_reveal(LoopsContext& ctx, Call& call) {
  call.answer(loops_reveal_output(ctx.loops));
}

void cmd_loops_report(LoopsContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(stem, arg_opt_string(call.args(), "stem"));
  auto source = library_source_path(ctx.library, file_id, stem);
  if (!source.ok()) return call.fail(source.error());
  const auto report = loops_read_report(ctx.loops, source.value());
  if (!report) return call.ok_null();
  call.ok_text(loop_report_write(*report));
}

void cmd_loops_peaks(LoopsContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(stem, arg_opt_string(call.args(), "stem"));
  auto source = library_source_path(ctx.library, file_id, stem);
  if (!source.ok()) return call.fail(source.error());
  auto bytes = loops_read_peaks(ctx.loops, source.value());
  if (!bytes.ok()) return call.fail(bytes.error());
  call.ok_bytes(std::move(bytes).value());
}

}  // namespace zv::commands
