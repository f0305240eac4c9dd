// AI runtime bodies: the status read, the installation, the check and the removal.
#include "app/src/commands/ai_commands.h"

#include "app/src/ai/ai_busy.h"
#include "app/src/ai/health_check.h"
#include "app/src/ai/install_job.h"
#include "app/src/commands/call.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/library/library_service.h"
#include "app/src/separation/models.h"
#include "app/src/separation/planning.h"
#include "app/src/separation/results.h"
#include "app/src/separation/separate_job.h"

namespace zv::commands {

namespace {

JsonValue view_json(const RuntimeView& v) {
  return runtime_view_to_value(v);
}

// The check runs for as long as the worker takes (up to its time-out): the guard, taken before the jobs
// are looked at, refuses a second check, a removal and new AI work meanwhile.
AppResult<RuntimeView> ai_runtime_check(JobManager& jobs, const AiRuntimeState& ai) {
  auto lease = ai_runtime_try_lock(ai);
  if (!lease) return app_err("ai.busy");
  ZV_TRY(ai_jobs_running(jobs.list_snapshot()));
  return ai_runtime_check_body(ai);
}

AppResult<RuntimeView> ai_runtime_remove(JobManager& jobs, const AiRuntimeState& ai) {
  auto lease = ai_runtime_try_lock(ai);
  if (!lease) return app_err("ai.busy");
  ZV_TRY(ai_jobs_running(jobs.list_snapshot()));
  ZV_TRY(ai_runtime_remove_body(ai));
  return ai_runtime_status_read(ai);
}

// Admitted in one step: the task's guard looks at the AI jobs and inserts under one hold of the job
// manager's lock, and the runtime guard, held meanwhile, keeps a check or removal from starting between.
AppResult<std::int64_t> ai_runtime_install(JobManager& jobs, const AiRuntimeState& ai, Variant variant) {
  auto lease = ai_runtime_try_lock(ai);
  if (!lease) return app_err("ai.busy");
  return jobs.enqueue(ai_runtime_install_job_spec(ai, variant));
}

AppResult<std::int64_t> ai_model_install(JobManager& jobs, const AiState& state, const std::string& id) {
  auto lease = ai_runtime_try_lock(state.runtime);
  if (!lease) return app_err("ai.busy");
  ZV_TRY_ASSIGN(JobTask task, ai_model_install_job_spec(state, id));
  return jobs.enqueue(std::move(task));
}

// The lease keeps new AI work from being admitted while the folder goes.
AppResult<std::vector<ModelView>> ai_model_remove(JobManager& jobs, const AiState& state,
                                                  const std::string& id) {
  auto lease = ai_runtime_try_lock(state.runtime);
  if (!lease) return app_err("ai.busy");
  if (jobs.find_active(ai_job_guard().guard)) return app_err("ai.busy");
  ZV_TRY(ai_model_remove_body(state, id));
  return model_views_build(state);
}

// The look before the library is read answers "ai.busy" first; the task's own guard then admits it in
// one step with the insert, so of several calls at once only one is queued.
AppResult<std::int64_t> ai_separate(AiContext& ctx, std::int64_t file_id, const std::string& model,
                                    Preset preset) {
  auto lease = ai_runtime_try_lock(ctx.models.runtime);
  if (!lease) return app_err("ai.busy");
  if (ctx.jobs.find_active(ai_job_guard().guard)) return app_err("ai.busy");
  ZV_TRY_ASSIGN(const FileSummary file, library_file_summary(ctx.library, file_id));
  const SeparateRequest request{file.path, file.sha256, file.name, file.duration_ms, model, preset};
  ZV_TRY_ASSIGN(JobTask task, ai_separate_job_spec(ctx.models, request, plan_machine_read));
  return ctx.jobs.enqueue(std::move(task));
}

AppResult<Plan> ai_separation_plan(AiContext& ctx, std::int64_t file_id, const std::string& model,
                                   Preset preset) {
  ZV_TRY_ASSIGN(const FileSummary file, library_file_summary(ctx.library, file_id));
  return separation_plan(ctx.models, model, preset, file.sha256, file.duration_ms, plan_machine_read());
}

}  // namespace

void cmd_ai_runtime(AiContext& ctx, Call& call) {
  call.ok(view_json(ai_runtime_status_read(ctx.ai)));
}

void cmd_ai_runtime_install(AiContext& ctx, Call& call) {
  ZV_ARG(variant, arg_required<Variant>(call.args(), "variant", variant_from_value));
  call.answer(ai_runtime_install(ctx.jobs, ctx.ai, variant), [](std::int64_t id) { return JsonValue(id); });
}

void cmd_ai_runtime_check(AiContext& ctx, Call& call) {
  call.answer(ai_runtime_check(ctx.jobs, ctx.ai), view_json);
}

void cmd_ai_runtime_remove(AiContext& ctx, Call& call) {
  call.answer(ai_runtime_remove(ctx.jobs, ctx.ai), view_json);
}

}  // namespace zv::commands

namespace zv::commands {

void cmd_ai_models(AiContext& ctx, Call& call) {
  call.ok(model_views_to_value(model_views_build(ctx.models)));
}

void cmd_ai_model_install(AiContext& ctx, Call& call) {
  ZV_ARG(id, arg_string(call.args(), "id"));
  call.answer(ai_model_install(ctx.jobs, ctx.models, id), [](std::int64_t job) { return JsonValue(job); });
}

void cmd_ai_model_remove(AiContext& ctx, Call& call) {
  ZV_ARG(id, arg_string(call.args(), "id"));
  call.answer(ai_model_remove(ctx.jobs, ctx.models, id), model_views_to_value);
}

}  // namespace zv::commands

namespace zv::commands {

void cmd_ai_separate(AiContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(model, arg_string(call.args(), "model"));
  ZV_ARG(preset, arg_optional<Preset>(call.args(), "preset", preset_from_value));
  call.answer(ai_separate(ctx, file_id, model, preset.value_or(Preset::Auto)),
              [](std::int64_t id) { return JsonValue(id); });
}

void cmd_ai_separation_plan(AiContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(model, arg_string(call.args(), "model"));
  ZV_ARG(preset, arg_required<Preset>(call.args(), "preset", preset_from_value));
  call.answer(ai_separation_plan(ctx, file_id, model, preset), plan_to_value);
}

void cmd_ai_separations(AiContext& ctx, Call& call) {
  JsonValue list = JsonValue::array();
  for (const Separation& s : separations_list(ctx.models)) list.push(separation_to_value(s));
  call.ok(list);
}

void cmd_ai_export_stems(AiContext& ctx, Call& call) {
  ZV_ARG(dir, arg_string(call.args(), "dir"));
  ZV_ARG(dest, arg_path(call.args(), "dest"));
  ZV_ARG(names, arg_string_map(call.args(), "names"));
  call.answer(separation_export_stems(ctx.models, dir, dest, names),
              [](const std::vector<std::string>& paths) {
                JsonValue list = JsonValue::array();
                for (const std::string& p : paths) list.push(p);
                return list;
              });
}

}  // namespace zv::commands
