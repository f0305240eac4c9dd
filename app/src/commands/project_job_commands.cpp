// Project job bodies: each decodes its arguments in order, makes its own check, builds the task and
// queues it. A refusal queues nothing.
#include "app/src/commands/project_job_commands.h"

#include "app/src/commands/call.h"
#include "app/src/commands/project_commands.h"
#include "app/src/core/path_text.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/library/library_service.h"
#include "app/src/project/archive_export.h"
#include "app/src/project/archive_import.h"
#include "app/src/project/document_json.h"
#include "app/src/project/render_jobs.h"

namespace zv::commands {
namespace fs = std::filesystem;

namespace {

// Only "/" makes a path absolute here: a relative destination would depend on the program's folder.
bool slash_absolute(const fs::path& p) {
  return !p.native().empty() && p.native().front() == '/';
}

AppResult<std::int64_t> queued(JobManager& jobs, AppResult<JobTask>&& task) {
  if (!task.ok()) return Err{std::move(task).error()};
  return jobs.enqueue(std::move(task).value());
}

// Each body below sees only the services it uses.

AppResult<std::int64_t> project_export(JobManager& jobs, ProjectService& projects, const fs::path& path,
                                       const fs::path& dest, bool with_sources) {
  if (!slash_absolute(dest)) return Err{app_error_new("settings.invalidDir").with("path", path_text(dest))};
  return queued(jobs, project_export_job_spec(projects, path, dest, with_sources));
}

AppResult<std::int64_t> project_render(JobManager& jobs, ProjectService& projects,
                                       const std::optional<FfmpegLocator>& ffmpeg, const fs::path& path,
                                       const fs::path& dest, audio::ExportFormat format, std::uint32_t rate,
                                       const std::optional<ConvertOptions>& encode) {
  std::optional<RenderEncode> enc;
  if (encode) {
    // Without encoding no ffmpeg is looked for. The job asks the locator again when it runs.
    const std::optional<fs::path> program = ffmpeg && *ffmpeg ? (*ffmpeg)() : std::nullopt;
    if (!program) return app_err("convert.ffmpegMissing");
    enc = RenderEncode{Encode{*program, *encode}, *ffmpeg};
  }
  return queued(jobs, project_render_job_spec(projects, path, dest, format, rate, enc));
}

JsonValue id_json(std::int64_t id) {
  return JsonValue(id);
}

}  // namespace

void cmd_project_export(ProjectContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  ZV_ARG(dest, arg_path(call.args(), "dest"));
  ZV_ARG(with_sources, arg_bool(call.args(), "withSources"));
  call.answer(project_export(ctx.jobs, ctx.projects, path, dest, with_sources), id_json);
}

void cmd_project_import(ProjectContext& ctx, Call& call) {
  ZV_ARG(archive, arg_path(call.args(), "archive"));
  call.answer(
      ctx.jobs.enqueue(project_import_job_spec(ctx.projects, archive, settings_projects_dir(ctx.settings))),
      id_json);
}

void cmd_project_render(ProjectContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  ZV_ARG(dest, arg_path(call.args(), "dest"));
  ZV_ARG(format, arg_required<audio::ExportFormat>(call.args(), "format", export_format_from_json));
  ZV_ARG(rate, arg_u32(call.args(), "rate"));
  ZV_ARG(encode, arg_optional<ConvertOptions>(call.args(), "encode", convert_options_from_value));
  call.answer(project_render(ctx.jobs, ctx.projects, ctx.library.ffmpeg, path, dest, format, rate, encode),
              id_json);
}

void cmd_project_render_tracks(ProjectContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  ZV_ARG(dest, arg_path(call.args(), "dest"));
  ZV_ARG(format, arg_required<audio::ExportFormat>(call.args(), "format", export_format_from_json));
  ZV_ARG(rate, arg_u32(call.args(), "rate"));
  call.answer(queued(ctx.jobs, project_render_tracks_job_spec(ctx.projects, path, dest, format, rate)),
              id_json);
}

}  // namespace zv::commands
