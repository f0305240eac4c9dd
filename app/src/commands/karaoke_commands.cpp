// Karaoke bodies: karaoke_start chooses the models and queues the preparation; the reads answer the
// prepared analysis (or null) and the two mixes as raw WAV bytes.
#include "app/src/commands/karaoke_commands.h"

#include "app/src/ai/install_job.h"
#include "app/src/commands/call.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/karaoke/karaoke_read.h"
#include "app/src/karaoke/prepare_job.h"
#include "app/src/karaoke/stem_mix.h"
#include "app/src/library/library_service.h"

namespace zv::commands {

namespace {

// The busy rule answers before the file is looked up; the admission itself is the task's guard, looked
// at and inserted under one hold of the manager's lock, with the runtime guard held meanwhile so that
// a check or removal cannot start in between.
AppResult<std::int64_t> karaoke_start(KaraokeContext& ctx, std::int64_t file_id,
                                      std::optional<std::string> language) {
  auto lease = ai_runtime_try_lock(ctx.karaoke.ai);
  if (!lease) return app_err("ai.busy");
  if (ctx.jobs.find_active(ai_job_guard().guard)) return app_err("ai.busy");
  ZV_TRY_ASSIGN(const FileSummary file, library_file_summary(ctx.library, file_id));
  const auto runtime = ai_runtime_status_read(ctx.karaoke.ai);
  karaoke::AnalyzeRequest request;
  request.path = file.path;
  request.sha256 = file.sha256;
  request.name = file.name;
  request.duration_ms = file.duration_ms;
  request.separation = "htdemucs_ft";
  // Chosen once: the request keeps it even when the job installs a runtime later.
  request.whisper = runtime.info && runtime.info->health.cuda ? "whisper-large-v3-turbo" : "whisper-small";
  if (language && !language->empty()) request.language = std::move(language);
  ZV_TRY_ASSIGN(JobTask task, karaoke::karaoke_analyze_job_spec(ctx.karaoke, request));
  return ctx.jobs.enqueue(std::move(task));
}

}  // namespace

void cmd_karaoke_start(KaraokeContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(language, arg_opt_string(call.args(), "language"));
  call.answer(karaoke_start(ctx, file_id, std::move(language)),
              [](std::int64_t id) { return JsonValue(id); });
}

void cmd_karaoke_analysis(KaraokeContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  auto file = library_file_summary(ctx.library, file_id);
  if (!file.ok()) return call.fail(file.error());
  const auto analysis = karaoke::karaoke_read_analysis(ctx.karaoke, file.value().sha256);
  if (!analysis) return call.ok_null();
  call.ok_text(karaoke::analysis_serialize(*analysis));
}

void cmd_karaoke_instrumental(KaraokeContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  auto file = library_file_summary(ctx.library, file_id);
  if (!file.ok()) return call.fail(file.error());
  auto bytes = karaoke::karaoke_read_instrumental(ctx.karaoke, file.value().sha256);
  if (!bytes.ok()) return call.fail(bytes.error());
  call.ok_bytes(std::move(bytes).value());
}

void cmd_karaoke_vocals(KaraokeContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  auto file = library_file_summary(ctx.library, file_id);
  if (!file.ok()) return call.fail(file.error());
  auto bytes = karaoke::karaoke_read_vocals(ctx.karaoke, file.value().sha256);
  if (!bytes.ok()) return call.fail(bytes.error());
  call.ok_bytes(std::move(bytes).value());
}

}  // namespace zv::commands
