/*
 * Starts the export and render jobs and reveals the file of a finished render. Each start function
 * builds a job spec and enqueues it, leaving the work to the job; a relative export destination or
 * an absent ffmpeg is refused before that. Revealing goes from a job id to the job's log, where
 * the written path is found.
 */
#include "app/src/project/project_job_start.h"

#include <vector>

#include "app/src/core/reveal.h"
#include "app/src/jobs/job_enqueue.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/project/archive_export.h"
#include "app/src/project/render_jobs.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

AppResult<std::int64_t> project_export_start(JobManager& jobs, ProjectService& projects, const fs::path& path,
                                             const fs::path& dest, bool with_sources) {
  // A relative path would depend on the process's working directory, so it is turned away before a
  // spec is built.
  if (!path_absolute(dest))
    return Err{apperror_add_param_str(app_error_new("settings.invalidDir"), "path", path_text(dest))};
  return enqueue_built(jobs, project_export_job_spec(projects, path, dest, with_sources));
}

AppResult<std::int64_t> project_render_start(JobManager& jobs, ProjectService& projects,
                                             const std::optional<FfmpegLocator>& ffmpeg, const fs::path& path,
                                             const fs::path& dest, audio::ExportFormat format,
                                             std::uint32_t rate,
                                             const std::optional<ConvertOptions>& encode) {
  std::optional<RenderEncode> enc;
  // Without encode options ffmpeg is not looked for, so a plain render starts on a machine that
  // lacks it.
  if (encode) {
    // The job asks the locator again when it runs.
    const std::optional<fs::path> program = ffmpeg && *ffmpeg ? (*ffmpeg)() : std::nullopt;
    // No locator, an empty one and one that finds nothing all end here, which makes dereferencing
    // `ffmpeg` below valid.
    if (!program) return Err{app_error_new("convert.ffmpegMissing")};
    enc = RenderEncode{Encode{*program, *encode}, *ffmpeg};
  }
  return enqueue_built(jobs, project_render_job_spec(projects, path, dest, format, rate, enc));
}

AppResult<std::int64_t> project_render_tracks_start(JobManager& jobs, ProjectService& projects,
                                                    const fs::path& path, const fs::path& dest,
                                                    audio::ExportFormat format, std::uint32_t rate) {
  return enqueue_built(jobs, project_render_tracks_job_spec(projects, path, dest, format, rate));
}

// An unknown id, another kind of job, an unfinished one, a log without a path and a file gone
// since all answer the same error; a failure to read the log passes through as it is.
AppResult<void> project_render_reveal(JobManager& jobs, std::int64_t id) {
  const AppError missing = app_error_new("export.outputMissing");
  bool done = false;
  for (const JobView& v : jobs.list_snapshot())
    done = done || (v.id == id && v.kind == kProjectRenderKind && v.state == JobState::Done);
  if (!done) return Err{missing};
  ZV_TRY_ASSIGN(const std::vector<LogEntry> log, jobs.log_list(id));
  std::optional<fs::path> written;
  // The scan does not stop at the first match, so the last path wins: with "export.done" naming
  // a.wav and a later "export.encoded" naming a.mp3, a.mp3 is revealed.
  for (const LogEntry& e : log) {
    if (e.code != "export.done" && e.code != "export.encoded") continue;
    if (auto p = e.params.find("path"); p != e.params.end()) written = fs::path(p->second);
  }
  if (!written || !regular_file_exists(*written)) return Err{missing};
  return reveal_in_file_manager(*written);
}

}  // namespace zv
