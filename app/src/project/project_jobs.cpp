/*
 * Turns the stored JSON parameters of a retried job back into a task. The registered callback
 * hands kind and parameters to project_job_from_params, which reads the fields through typed
 * readers and passes them to the builder of that kind. A required field that is missing or
 * mistyped ends the rebuild with nothing before a builder runs. No state is kept here: the open
 * project is reached through the service given.
 */
#include "app/src/project/project_jobs.h"

#include <limits>

#include "app/src/jobs/job_kinds.h"
#include "app/src/project/archive_export.h"
#include "app/src/project/archive_import.h"
#include "app/src/project/document_json.h"
#include "app/src/project/render_jobs.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// Copies the text out, so the result does not depend on the life of `params`. Parameters that are
// not an object, a missing key and a value of another type all give nothing, which leaves callers
// one test to make.
std::optional<std::string> string_param(const JsonValue& params, std::string_view key) {
  const JsonValue* v = params.is_object() ? params.find(key) : nullptr;
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<bool> bool_param(const JsonValue& params, std::string_view key) {
  const JsonValue* v = params.is_object() ? params.find(key) : nullptr;
  if (!v || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}

struct RenderParams {
  fs::path path, dest;
  audio::ExportFormat format = audio::ExportFormat::Pcm16;
  std::uint32_t rate = 0;
};

std::optional<RenderParams> render_params(const JsonValue& params) {
  auto path = string_param(params, "path");
  auto dest = string_param(params, "dest");
  const JsonValue* format = params.is_object() ? params.find("format") : nullptr;
  auto rate = job_param_u64(params, "rate");
  // The range is tested before the cast to 32 bits: 4294967295 passes, while 4294967296 would wrap
  // to a rate of 0.
  if (!path || !dest || !format || !rate || *rate > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  auto f = export_format_from_json(*format);
  if (!f.ok()) return std::nullopt;
  return RenderParams{*path, *dest, f.value(), static_cast<std::uint32_t>(*rate)};
}

// An `encode` that does not read as one is no encoding. The ffmpeg of a retry is the one located now
// when there is one: the stored path may be gone since.
std::optional<RenderEncode> encode_param(const JsonValue& params, const FfmpegLocator& ffmpeg) {
  // No object test is needed here as long as render_params has succeeded first: it gives nothing
  // for parameters that are not an object.
  const JsonValue* e = params.find("encode");
  if (!e) return std::nullopt;
  auto read = encode_from_value(*e);
  if (!read.ok()) return std::nullopt;
  RenderEncode out{std::move(read).value(), ffmpeg};
  if (ffmpeg) {
    if (auto now = ffmpeg()) out.encode.ffmpeg = *now;
  }
  return out;
}

}  // namespace

std::optional<JobTask> project_job_from_params(ProjectService& svc, const FfmpegLocator& ffmpeg,
                                               const std::string& kind, const JsonValue& params) {
  if (kind == kProjectRenderTracksKind) {
    auto p = render_params(params);
    if (!p) return std::nullopt;
    return job_rebuilt(project_render_tracks_job_spec(svc, p->path, p->dest, p->format, p->rate));
  }
  if (kind == kProjectRenderKind) {
    auto p = render_params(params);
    if (!p) return std::nullopt;
    return job_rebuilt(
        project_render_job_spec(svc, p->path, p->dest, p->format, p->rate, encode_param(params, ffmpeg)));
  }
  if (kind == kProjectExportKind) {
    auto path = string_param(params, "path");
    auto dest = string_param(params, "dest");
    auto with_sources = bool_param(params, "withSources");
    // `!with_sources` tests presence, not the value: a stored false goes on to the builder.
    if (!path || !dest || !with_sources) return std::nullopt;
    return job_rebuilt(project_export_job_spec(svc, *path, *dest, *with_sources));
  }
  if (kind == kProjectImportKind) {
    auto archive = string_param(params, "archive");
    auto projects_dir = string_param(params, "projectsDir");
    if (!archive || !projects_dir) return std::nullopt;
    return project_import_job_spec(svc, *archive, *projects_dir);
  }
  return std::nullopt;
}

void project_register_retry(JobRebuildTable& table, const ProjectService& svc, FfmpegLocator ffmpeg) {
  table.register_kinds({kProjectExportKind, kProjectImportKind, kProjectRenderKind, kProjectRenderTracksKind},
                       [svc, ffmpeg](const std::string& kind, const JsonValue& p) {
                         // The captured service is const inside the lambda, and
                         // project_job_from_params takes a non-const reference, hence the local
                         // copy.
                         ProjectService s = svc;  // a value whose copies share the slot
                         return project_job_from_params(s, ffmpeg, kind, p);
                       });
}

}  // namespace zv
