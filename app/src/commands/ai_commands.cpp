// AI bodies: the runtime's status, installation, check and removal, the separation models, and the
// separations of library files. Each decodes its arguments in order and calls the AI or separation area,
// which keeps the work apart through the runtime guard and the AI busy rule.
#include "app/src/commands/ai_commands.h"

#include "app/src/ai/runtime_admission.h"
#include "app/src/commands/call.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/separation/results.h"
#include "app/src/separation/separation_start.h"

namespace zv::commands {

namespace {

JsonValue view_json(const RuntimeView& v) {
  return runtime_view_to_value(v);
}

JsonValue id_json(std::int64_t id) {
  return JsonValue(id);
}

}  // namespace

void cmd_ai_runtime(AiContext& ctx, Call& call) {
  call.ok(view_json(ai_runtime_status_read(ctx.ai)));
}

void cmd_ai_runtime_install(AiContext& ctx, Call& call) {
  ZV_ARG(variant, arg_required<Variant>(call.args(), "variant", variant_from_value));
  call.answer(ai_runtime_install(ctx.jobs, ctx.ai, variant), id_json);
}

void cmd_ai_runtime_check(AiContext& ctx, Call& call) {
  call.answer(ai_runtime_check(ctx.jobs, ctx.ai), view_json);
}

void cmd_ai_runtime_remove(AiContext& ctx, Call& call) {
  call.answer(ai_runtime_remove(ctx.jobs, ctx.ai), view_json);
}

void cmd_ai_models(AiContext& ctx, Call& call) {
  call.ok(model_views_to_value(model_views_build(ctx.models)));
}

void cmd_ai_model_install(AiContext& ctx, Call& call) {
  ZV_ARG(id, arg_string(call.args(), "id"));
  call.answer(ai_model_install_start(ctx.jobs, ctx.models, id), id_json);
}

void cmd_ai_model_remove(AiContext& ctx, Call& call) {
  ZV_ARG(id, arg_string(call.args(), "id"));
  call.answer(ai_model_remove_admitted(ctx.jobs, ctx.models, id), model_views_to_value);
}

void cmd_ai_separate(AiContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(model, arg_string(call.args(), "model"));
  ZV_ARG(preset, arg_optional<Preset>(call.args(), "preset", preset_from_value));
  call.answer(
      ai_separate_start(ctx.jobs, ctx.models, ctx.library, file_id, model, preset.value_or(Preset::Auto)),
      id_json);
}

void cmd_ai_separation_plan(AiContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(model, arg_string(call.args(), "model"));
  ZV_ARG(preset, arg_required<Preset>(call.args(), "preset", preset_from_value));
  call.answer(ai_separation_plan_for_file(ctx.models, ctx.library, file_id, model, preset), plan_to_value);
}

void cmd_ai_separations(AiContext& ctx, Call& call) {
  JsonValue list = JsonValue::array();
  for (const Separation& s : separations_list(ctx.models)) list.push(separation_to_value(s));
  call.ok(list);
}

void cmd_ai_export_stems(AiContext& ctx, Call& call) {
  ZV_ARG(dir, arg_path(call.args(), "dir"));
  ZV_ARG(dest, arg_path(call.args(), "dest"));
  ZV_ARG(names, arg_string_map(call.args(), "names"));
  // Each stem's temporary is named to the job manager first, so that a kill leaves nothing for good.
  JobManager& jobs = ctx.jobs;
  const ExportNotes notes{[&jobs](const std::filesystem::path& p) { jobs.note_command_temporary(p); },
                          [&jobs](const std::filesystem::path& p) { jobs.forget_command_temporary(p); }};
  call.answer(separation_export_stems(ctx.models, dir.native(), dest, names, notes),
              [](const std::vector<std::string>& paths) {
                JsonValue list = JsonValue::array();
                for (const std::string& p : paths) list.push(p);
                return list;
              });
}

}  // namespace zv::commands
