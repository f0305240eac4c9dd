// Loop bodies: the job-starting loops_analyze and loops_export, loops_reveal, and the readers of a stored
// analysis (its report and its peaks).
#include "app/src/commands/loops_commands.h"

#include "app/src/commands/call.h"
#include "app/src/library/library_service.h"
#include "app/src/loops/loops_start.h"
#include "app/src/loops/loops_state.h"

namespace zv::commands {

namespace {

// Shared by the analysis and the export, which both answer as soon as the job is queued; the id is
// what the caller has to follow it by.
JsonValue job_id(std::int64_t id) {
  return JsonValue(id);
}

}  // namespace

void cmd_loops_analyze(LoopsContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(stem, arg_opt_string(call.args(), "stem"));
  call.answer(loops_analyze_start(ctx.jobs, ctx.library, ctx.loops, file_id, stem), job_id);
}

// The options are decoded before the start is called, so malformed options never reach the job
// queue. They are moved because nothing here reads them afterwards.
void cmd_loops_export(LoopsContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(stem, arg_opt_string(call.args(), "stem"));
  ZV_ARG(options, arg_required<LoopExportOptions>(call.args(), "options", loop_export_options_from_value));
  call.answer(loops_export_start(ctx.jobs, ctx.library, ctx.loops, file_id, stem, std::move(options)),
              job_id);
}

void cmd_loops_reveal(LoopsContext& ctx, Call& call) {
  call.answer(loops_reveal_output(ctx.loops));
}

// The stored report is found by the path of the audio, so the file id and optional stem are first
// resolved to that path. An unknown source fails the call, while a known source without a report
// answers null.
void cmd_loops_report(LoopsContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(stem, arg_opt_string(call.args(), "stem"));
  auto source = library_source_path(ctx.library, file_id, stem);
  if (!source.ok()) return call.fail(source.error());
  const auto report = loops_read_report(ctx.loops, source.value());
  if (!report) return call.ok_null();
  // The report's own writer makes the text, which is answered as it is and not rebuilt as a
  // JsonValue.
  call.ok_text(loop_report_write(*report));
}

// Resolves the source just as cmd_loops_report does, so the same id and stem lead to the same
// analysis. The reader returns a result and not an optional, so peaks that cannot be read are an
// error here and never null.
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
