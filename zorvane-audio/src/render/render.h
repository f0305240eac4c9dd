// Offline renders of a track set, faster than real time on the calling job's thread: the project's mix
// into one WAV file, one track into its own file, or a loudness measure without a file. One block loop
// serves all three: mix, master chain, look-ahead skip at the start, flush and effect tail at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-audio/src/engine/track_stream.h"
#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-audio/src/render/offline_mixer.h"
#include "zorvane-audio/src/render/render_writer.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-dsp/src/master/mastering.h"

namespace zv::audio {

struct RenderInput {
  std::vector<RenderTrack> tracks;
  float master_gain = 1.0f;  // linear
  uint32_t rate = 48000;
  double speed = 1.0;
  double semitones = 0.0;
  dsp::Mastering mastering;
};

// The job's side of a render. Both callables may be empty. `checkpoint` runs after every block: it may
// block while the job is paused and answers false once the job is cancelled (the caller keeps the job's
// own error); the render then fails with "jobs.cancelled".
struct RenderProgress {
  std::function<void(double fraction, std::string_view step)> report;
  std::function<bool()> checkpoint;
  double expected_frames = 0.0;  // output frames the job expects
  double share = 1.0;            // the mix's part of the job's progress
  std::size_t index = 0;         // per-track renders and measure passes: this one's index among `count`
  std::size_t count = 1;
  std::string step{};  // the step code a measure reports (a file render reports its own)
  // A file render calls it with the name of its part file just before creating it, so that the part a
  // killed render leaves can be found again.
  std::function<void(const std::filesystem::path&)> temporary{};
};

struct MeasureResult {
  std::optional<double> integrated_lufs;  // absent when no block passes the gates
  uint64_t frames = 0;
  float true_peak = 0.0f;  // linear
};

// Job thread. The mix job: progress min(written / expected, 1) x share, step "export.rendering". By path,
// the folder of `dest` is opened when the render starts and `dest` replaced at its end.
AudioResult<RenderFileResult> render_project_mix(const RenderInput& input, ExportFormat format,
                                                 const RenderDest& dest, const RenderProgress& progress);
AudioResult<RenderFileResult> render_project_mix(const RenderInput& input, ExportFormat format,
                                                 const std::filesystem::path& dest,
                                                 const RenderProgress& progress);

// Job thread. One track's render: progress (index + min(written / max(expected, 1), 1)) / count, step
// "export.renderingTracks".
AudioResult<RenderFileResult> render_project_tracks(const RenderInput& input, ExportFormat format,
                                                    const RenderDest& dest, const RenderProgress& progress);
AudioResult<RenderFileResult> render_project_tracks(const RenderInput& input, ExportFormat format,
                                                    const std::filesystem::path& dest,
                                                    const RenderProgress& progress);

// Job thread. Integrated loudness and true peak of the rendered signal, before any clamp (material above
// full scale is measured as it is). Progress (index + min(metered / max(expected, 1), 1)) / count with
// `step`, after every metered block, before its checkpoint.
AudioResult<MeasureResult> render_measure(const RenderInput& input, const RenderProgress& progress);

// One file as a stretched reader at `rate` (the playlist renderer reads each segment this way).
AudioResult<StretchedReader> stretch_reader_new(const std::filesystem::path& path, uint32_t rate,
                                                double speed, double semitones);

}  // namespace zv::audio
