// The loop export's one forward pass over the source: slices visited in ascending start, a rolling
// buffer that keeps from the current slice's start less 30 ms to one second past its end, and each
// slice cut and shaped (a loop with its tail blended into its start and, on a tempo change, stretched;
// a one-shot moved onto its attack and faded). Decoding stops once the last slice is cut. No files and
// no job here: the caller reads the blocks and takes the shaped slices.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/src/loops/loop_records.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

// The audio: interleaved stereo f32 blocks at `rate`.
struct ExportBlocks {
  std::uint32_t rate = 0;
  std::optional<std::uint64_t> total;  // frames, when the container states them
  // Appends the next block and answers true, or answers false at the end of the stream.
  std::function<AppResult<bool>(std::vector<float>&)> read;
};

struct ExportSink {
  std::function<AppResult<void>()> checkpoint;    // after every block
  std::function<void(double fraction)> progress;  // decoded share of `total`, when it is known
  std::function<void(const LoopSlice&)> outside;  // a slice starting at or after the end of the audio
  // A finished slice (interleaved stereo at the source's rate); its error ends the pass.
  std::function<AppResult<void>(const LoopSlice&, std::vector<float>& samples)> shaped;
  // Optional: the frames the pass holds after each block, for tests and benchmarks of its memory.
  std::function<void(std::uint64_t frames)> held;
};

// The values every slice of an export is cut with, derived from the options and the source's rate.
struct ExportShape {
  std::uint64_t margin = 0;  // frames a shot may look back for its attack
  std::uint64_t fade = 0;    // F: a loop's blended tail, a one-shot's fade-out
  double ratio = 1.0;        // Q: target over source tempo for loops, 1 for no change
  bool stretch = false;
};
ExportShape export_shape(const LoopExportOptions& options, std::uint32_t rate);

// Seconds to a frame of `rate`, rounded half away from zero; below 0 (and NaN) gives 0.
std::uint64_t export_frame(double seconds, std::uint32_t rate);

// Errors: those of `read`, of the checkpoint and of `shaped`; "export.tooLarge" from the stretcher.
AppResult<void> loops_export_pass(const LoopExportOptions& options, const ExportBlocks& blocks,
                                  const ExportSink& sink);

}  // namespace zv
