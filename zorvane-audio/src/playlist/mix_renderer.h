// The playlist mix: segments of songs read through stretched readers, faded, gained, summed on one
// timeline, run through a limiter-only master chain and written as a 32-bit float stereo WAV file.
// Runs on the render job's thread and owns everything it touches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-audio/src/playlist/crossfade.h"
#include "zorvane-audio/src/render/render_writer.h"
#include "zorvane-dsp/src/master/mastering.h"

namespace zv::audio {

struct MixSegment {
  std::filesystem::path path;
  double start = 0.0;  // song seconds
  double end = 0.0;
  double speed = 1.0;
  double at = 0.0;  // timeline seconds
  double fade_in = 0.0;
  double fade_out = 0.0;
  float gain = 1.0f;  // linear
  FadeCurve curve_in = FadeCurve::Linear;
  FadeCurve curve_out = FadeCurve::Linear;
};

struct MixOutcome {
  uint64_t frames = 0;
  float peak = 0.0f;  // of the summed mix before the chain
};

// The job's side: `report` takes the fraction mixed (written a few chunks behind); `checkpoint` may block
// while paused and answers false once cancelled (the caller keeps the job's own error). Both may be empty.
struct MixProgress {
  std::function<void(double fraction, std::string_view step)> report;
  std::function<bool()> checkpoint;
};

// Frames of one segment at rate R: round half away from zero, saturating, negative as 0.
struct SegmentFrames {
  uint64_t first = 0;   // S
  uint64_t length = 0;  // L
  uint64_t fade_in = 1;
  uint64_t fade_out = 1;
};
SegmentFrames mix_segment_frames(const MixSegment& s, uint32_t rate) noexcept;
uint64_t seconds_to_frames(double seconds, uint32_t rate) noexcept;

// Largest sample-data length of "mix.wav": N x 8 must stay below 0xFFFFFFB0.
inline constexpr uint64_t kMixDataLimit = 4294967215u;

// The limiter-only chain settings of the mixes.
dsp::Mastering mix_mastering();

// Writes `target` (its folder must exist; by path, it is opened when the render starts). On failure
// neither the target (when new) nor a part file is left. Errors: "playlist.empty", "export.tooLarge"
// (detail N), "export.writeFailed", the reader's codes, "jobs.cancelled" (empty detail) when the
// checkpoint answers false.
AudioResult<MixOutcome> playlist_render_mix(const std::vector<MixSegment>& segments, uint32_t rate,
                                            const RenderDest& target, const MixProgress& progress);
AudioResult<MixOutcome> playlist_render_mix(const std::vector<MixSegment>& segments, uint32_t rate,
                                            const std::filesystem::path& target, const MixProgress& progress);

}  // namespace zv::audio
