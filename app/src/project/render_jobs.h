// Rendering a project as a background job: "project.render" mixes the audible tracks through the
// project's mastering chain into one WAV file, "project.renderTracks" writes each track alone into a
// folder. The builders check their input before any job exists and capture the document as it stands;
// the bodies turn it into the offline mixer's input and report progress and results in the job log.
// Builders on the calling thread, bodies on the job's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/src/convert/encode.h"
#include "app/src/core/events.h"
#include "app/src/jobs/job_entry.h"
#include "app/src/project/document.h"
#include "app/src/project/project_service.h"
#include "zorvane-audio/src/render/offline_mixer.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

inline constexpr const char* kProjectRenderKind = "project.render";
inline constexpr const char* kProjectRenderTracksKind = "project.renderTracks";

// An encoding after the mix: the ffmpeg located when the job is made (stored in its parameters) and
// the locator asked again when the job runs.
struct RenderEncode {
  Encode encode;
  FfmpegLocator locate;
};

// 44100, 48000, 88200 or 96000.
bool project_render_rate_accepted(std::uint32_t rate);

// In this order: the document; `dest`'s name no longer than its folder takes ("export.nameTooLong"
// {path, length, max}); `dest` an absolute path with the expected extension ("wav" without
// encoding, else the codec's; any ASCII case) in an existing folder, naming nothing or a regular file or
// a link ("export.invalidDest" {path, ext});
// the rate ("export.invalidRate" {rate}); the encoding (its options as they stand, then with the render
// rate as their sample rate, "export.invalidRate" {rate}; its ffmpeg a file, "convert.ffmpegMissing");
// no track's source is `dest` once both are resolved to
// their real paths ("export.overwritesSource" {name}). The pausable task "project.render" with params
// {path, dest, format, rate, encode}.
AppResult<JobTask> project_render_job_spec(ProjectService& svc, const std::filesystem::path& path,
                                           const std::filesystem::path& dest, audio::ExportFormat format,
                                           std::uint32_t rate, const std::optional<RenderEncode>& encode);

// The document; `dest` an absolute existing folder ("settings.invalidDir" {path}); the rate; at least one
// track ("export.nothingAudible"). The pausable task "project.renderTracks" with params {path, dest,
// format, rate}.
AppResult<JobTask> project_render_tracks_job_spec(ProjectService& svc, const std::filesystem::path& path,
                                                  const std::filesystem::path& dest,
                                                  audio::ExportFormat format, std::uint32_t rate);

// ---- the parts of the bodies, for their tests and the tools that measure a project's mix

struct RenderPlan {
  std::vector<audio::RenderTrack> tracks;  // the audible tracks in document order, neither muted nor soloed
  std::int64_t length_ms = 1;              // the longest of their sources, at least 1
};

// "export.sourceMissing" {name} for the first audible track whose source is not a file,
// "export.nothingAudible" when no track sounds.
AppResult<RenderPlan> project_render_plan(const std::filesystem::path& folder, const Document& doc);

// A track or master level as a linear factor: 10^(dB / 20), exactly 0 at -150 dB and below.
float project_gain_linear(float db);

// The peak as dB text with one decimal: 20 log10(peak), floored at -150 ("-150.0" for silence).
std::string project_peak_db_text(float peak);

}  // namespace zv
