// The karaoke video render: the encoder probe, the one ffmpeg run that makes the video, and the steps
// around it (the run folder with lyrics.ass and logo.png, the temporary output, its move over `out`).
// Job thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/src/karaoke/karaoke_records.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/file/atomic_file.h"

namespace zv {
class JobHandle;
}

namespace zv::karaoke {

// The first H.264 encoder of `ffmpeg -hide_banner -encoders`, whatever its exit status:
// "convert.spawnFailed" {detail} when it cannot start, "karaoke.noEncoder" when none is listed,
// "jobs.cancelled" when the job is cancelled while it runs.
AppResult<std::string> karaoke_probe_encoder(const std::filesystem::path& ffmpeg, JobHandle& job);

// The duration of a prepared instrumental (16-bit stereo at 44,100 Hz behind a 44-byte header), in
// seconds, from its size; "io.error" {detail} when it cannot be read.
AppResult<double> karaoke_instrumental_seconds(const std::filesystem::path& instrumental);

// Probes the encoder and runs ffmpeg in `run_dir`, which holds lyrics.ass and logo.png, into the
// temporary of `temp_output`, which ffmpeg reaches through the folder `temp_output` holds (wherever that
// folder went since). Progress "karaoke.rendering" from 0; the runner's errors.
AppResult<void> karaoke_render_video(const std::filesystem::path& ffmpeg, const RenderRequest& request,
                                     double duration_s, const std::optional<std::filesystem::path>& vocals,
                                     double tempo, const std::filesystem::path& run_dir,
                                     const std::filesystem::path& karaoke_dir, const AtomicFile& temp_output,
                                     JobHandle& job);

// What the render needs of the karaoke state, once the content is known to be prepared.
struct RenderInputs {
  std::filesystem::path ffmpeg;
  std::filesystem::path karaoke_dir;
  // Gives vocals.wav, rebuilding it when needed; only called when the request mixes the vocals in.
  std::function<AppResult<std::filesystem::path>(JobHandle&)> ensure_vocals;
};

// The render from the instrumental's size on: the vocals when asked for, a run folder of its own, the
// video into a temporary file of its own beside `out`, the run folder removed, and the temporary file
// renamed over `out` on success or removed on failure. Gives the path of the finished video.
AppResult<std::filesystem::path> karaoke_render_prepared(const RenderInputs& inputs,
                                                         const RenderRequest& request, JobHandle& job);

}  // namespace zv::karaoke
