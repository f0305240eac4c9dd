// Starting the project's jobs from a request: archive export, the mix render and the per-track render,
// each checked and built by its job's builder and queued (a refusal queues nothing); and the reveal of
// the file a finished mix render wrote. Command threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/src/convert/convert_options.h"
#include "app/src/core/events.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobManager;
struct ProjectService;

// "settings.invalidDir" {path} unless `dest` starts with "/", then the builder's checks.
AppResult<std::int64_t> project_export_start(JobManager& jobs, ProjectService& projects,
                                             const std::filesystem::path& path,
                                             const std::filesystem::path& dest, bool with_sources);
// With `encode`, the ffmpeg `ffmpeg` locates now ("convert.ffmpegMissing" without one); without, none is
// looked for. Then the builder's checks.
AppResult<std::int64_t> project_render_start(JobManager& jobs, ProjectService& projects,
                                             const std::optional<FfmpegLocator>& ffmpeg,
                                             const std::filesystem::path& path,
                                             const std::filesystem::path& dest, audio::ExportFormat format,
                                             std::uint32_t rate, const std::optional<ConvertOptions>& encode);
AppResult<std::int64_t> project_render_tracks_start(JobManager& jobs, ProjectService& projects,
                                                    const std::filesystem::path& path,
                                                    const std::filesystem::path& dest,
                                                    audio::ExportFormat format, std::uint32_t rate);

// Shows the file that the finished "project.render" job `id` wrote, as its own log names it (never a
// path from the page). "export.outputMissing" when the job is not such a finished render or its file is
// gone.
AppResult<void> project_render_reveal(JobManager& jobs, std::int64_t id);

}  // namespace zv
