// From loaded files to the device callback: the stretched reader (every track of a set resampled to one
// rate and, when speed or pitch differ from 1 and 0, time-stretched, read in lock-step blocks), and the
// per-track rings that the control thread keeps filled ahead of the callback. Control thread (or one job
// thread, for the offline renders that read blocks directly).
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-audio/src/mixer/play_set.h"
#include "zorvane-audio/src/ring/spsc_ring.h"
#include "zorvane-audio/src/source/resampled_source.h"
#include "zorvane-stretch/src/lib/stretcher.h"

namespace zv::audio {

inline constexpr std::size_t kStreamBlockFrames = 2048;
// Room for one stretched block's output (at most 2048 frames, with a margin).
inline constexpr std::size_t kOutputBlockFrames = 2050;

class StretchedReader {
 public:
  enum class Mode { Normal, Flushing, Bypass };

  Mode mode = Mode::Bypass;
  uint64_t flush_remaining = 0;
  std::vector<Stretcher> stretchers;  // empty in bypass
  std::vector<ResampledSource> readers;
  std::vector<std::vector<float>> input_buffers;
  std::vector<std::vector<float>> output_buffers;  // empty in bypass
  double speed = 1.0;
  uint64_t discard_remaining = 0;
  std::size_t out_offset = 0;
  std::size_t produced = 0;
  uint64_t total_input = 0;
};

struct BlockRead {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool ended = false;
};

// Opens every track at `rate` (the first failure is returned). Speed and pitch are normalised first;
// |speed - 1| < 1e-6 and |pitch| < 1e-6 bypasses the stretchers.
AudioResult<StretchedReader> stretched_reader_new(const std::vector<std::filesystem::path>& tracks,
                                                  uint32_t rate, double speed, double pitch);
// Half the first input buffer's length, or 2048 frames without tracks.
std::size_t stretch_block_frames(const StretchedReader& r) noexcept;
// Reads one block of up to n input frames for every track.
AudioResult<BlockRead> stretch_read_block(StretchedReader& r, std::size_t n, bool looping);
// The valid samples of track i from the last block.
std::span<const float> stretch_take_frames(const StretchedReader& r, std::size_t track) noexcept;
// Positions every track at frame w; answers the read position (w plus the pre-roll when stretching).
AudioResult<uint64_t> stretch_reader_seek(StretchedReader& r, uint64_t w);

// The streaming state of a loaded set on the control thread.
struct TrackStreams {
  bool loop_active = false;
  uint64_t loop_start = 0;
  uint64_t loop_end = std::numeric_limits<uint64_t>::max();
  StretchedReader reader;
  std::vector<std::shared_ptr<SpscRing<float>>> rings;  // producer ends
  std::shared_ptr<StreamStatus> ended;
  uint64_t position = 0;  // next source frame to read, at the output rate
  std::size_t capacity = 8192;
  double speed = 1.0;
  double pitch = 0.0;
};

// Ring capacity in frames for an output rate: max(8192, rate).
std::size_t stream_capacity(uint32_t rate) noexcept;

// Fills the rings until the smallest free space is below one block (or, priming, the fill reaches
// `target` frames). A read failure stops it with that failure.
AudioResult<void> engine_pump(TrackStreams& s, bool priming, std::size_t target);

// Positions existing streams at x seconds with an optional loop: new rings, priming, and a new play
// set describing them (its tracks carry the given mix entries). The caller pushes the play set.
AudioResult<std::unique_ptr<PlaySet>> streams_position(TrackStreams& s, double x, uint32_t rate,
                                                           std::optional<std::pair<double, double>> loop,
                                                           const std::vector<std::shared_ptr<TrackMix>>& mix);

}  // namespace zv::audio
