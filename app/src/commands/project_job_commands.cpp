// Project job bodies: each decodes its arguments in order and has the project area check, build and
// queue the task, answering the new job's id. The reveal shows what a finished render wrote.
#include "app/src/commands/project_job_commands.h"

#include "app/src/commands/call.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/library/library_service.h"
#include "app/src/project/archive_import.h"
#include "app/src/project/document_json.h"
#include "app/src/project/project_job_start.h"
#include "app/src/settings/settings.h"

namespace zv::commands {

namespace {

// Handed to `call.answer` as the converter of a successful result, so a started job is answered as
// a bare integer, not an object.
JsonValue id_json(std::int64_t id) {
  return JsonValue(id);
}

}  // namespace

// All three arguments are decoded before the start function gets the job manager, so nothing is
// queued until they are known.
void cmd_project_export(ProjectContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  ZV_ARG(dest, arg_destination(call.args(), "dest"));
  ZV_ARG(with_sources, arg_bool(call.args(), "withSources"));
  call.answer(project_export_start(ctx.jobs, ctx.projects, path, dest, with_sources), id_json);
}

void cmd_project_import(ProjectContext& ctx, Call& call) {
  ZV_ARG(archive, arg_path(call.args(), "archive"));
  // This body queues the task itself from a job spec. The projects folder is looked up here, when
  // the command runs, not when the queued task gets its turn.
  call.answer(
      ctx.jobs.enqueue(project_import_job_spec(ctx.projects, archive, settings_projects_dir(ctx.settings))),
      id_json);
}

// `encode` may be absent, while `format` and `rate` must be given. The start function also gets
// the library's ffmpeg, which the per-track render does without.
void cmd_project_render(ProjectContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  ZV_ARG(dest, arg_destination(call.args(), "dest"));
  ZV_ARG(format, arg_required<audio::ExportFormat>(call.args(), "format", export_format_from_json));
  ZV_ARG(rate, arg_u32(call.args(), "rate"));
  ZV_ARG(encode, arg_optional<ConvertOptions>(call.args(), "encode", convert_options_from_value));
  call.answer(
      project_render_start(ctx.jobs, ctx.projects, ctx.library.ffmpeg, path, dest, format, rate, encode),
      id_json);
}

// Takes the id of a job. Success carries no value, so there is no converter.
void cmd_project_render_reveal(ProjectContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(project_render_reveal(ctx.jobs, id));
}

// Takes neither `encode` nor ffmpeg: `format` and `rate` alone describe the files to write.
void cmd_project_render_tracks(ProjectContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  ZV_ARG(dest, arg_destination(call.args(), "dest"));
  ZV_ARG(format, arg_required<audio::ExportFormat>(call.args(), "format", export_format_from_json));
  ZV_ARG(rate, arg_u32(call.args(), "rate"));
  call.answer(project_render_tracks_start(ctx.jobs, ctx.projects, path, dest, format, rate), id_json);
}

}  // namespace zv::commands
