// From loaded files to the device callback: the stretched reader (every track of a set resampled to one
// rate and, when speed or pitch differ from 1 and 0, time-stretched, read in lock-step blocks), and the
// per-track rings that the control thread keeps filled ahead of the callback. Control thread (or one job
// thread, for the offline renders that read blocks directly).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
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

class StretchPool;

class StretchedReader {
 public:
  enum class Mode { Normal, Flushing, Bypass };

  Mode mode = Mode::Bypass;
  uint64_t flush_remaining = 0;
  // One per track once the reader has stretched; kept through bypass, so that stretching again needs no
  // new processors (making one costs far more than the block it would process).
  std::vector<Stretcher> stretchers;
  std::vector<ResampledSource> readers;
  std::vector<std::vector<float>> input_buffers;
  std::vector<std::vector<float>> output_buffers;  // empty in bypass
  uint32_t rate = 0;
  double speed = 1.0;
  double pitch = 0.0;
  uint64_t discard_remaining = 0;
  std::size_t out_offset = 0;
  std::size_t produced = 0;
  uint64_t total_input = 0;
  // Spreads the per-track work of a block over its threads; null: the calling thread does it all.
  StretchPool* pool = nullptr;
  // Per-track results of the last spread step.
  std::vector<std::size_t> got;
  std::vector<std::optional<AudioError>> failures;
};

struct BlockRead {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool ended = false;
};

// Opens every track at `rate` (the first failure, in track order, is returned). Speed and pitch are
// normalised first; |speed - 1| < 1e-6 and |pitch| < 1e-6 bypasses the stretchers.
AudioResult<StretchedReader> stretched_reader_new(const std::vector<std::filesystem::path>& tracks,
                                                  uint32_t rate, double speed, double pitch,
                                                  StretchPool* pool = nullptr);
// Makes up to `at_most` of the processors the reader lacks (untransposed: a retune sets the pitch), so
// that a later retune to a stretching speed or pitch has them ready. A failure makes nothing.
void stretched_reader_make_processors(StretchedReader& r, std::size_t at_most);
// Sets another speed and pitch on an open reader, making the processors it lacks; the reader must be
// positioned (stretch_reader_seek) before it is read again. On failure the reader is left unusable.
AudioResult<void> stretched_reader_retune(StretchedReader& r, double speed, double pitch);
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

// Ring capacity in frames for an output rate: max(8192, rate), about a second; twice that for a set that
// stretches, whose refills cost a loaded machine the most and so need the most read-ahead.
std::size_t stream_capacity(uint32_t rate, bool stretching = false) noexcept;

// Fills the rings until the smallest free space is below one block (or, priming, the fill reaches
// `target` frames). A read failure stops it with that failure. Past `deadline` (checked between blocks)
// it stops early: priming at once, otherwise once every ring holds a quarter of its capacity, so that
// a slow machine never keeps the control thread away from its commands for long.
AudioResult<void> engine_pump(
    TrackStreams& s, bool priming, std::size_t target,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
// The fill of the shortest ring, in frames.
std::size_t streams_fill(const TrackStreams& s) noexcept;

// Positions existing streams at frame w with an optional loop (in seconds): new empty rings, and a new
// play set describing them (its tracks carry the given mix entries), not yet primed.
AudioResult<std::unique_ptr<PlaySet>> streams_begin(TrackStreams& s, uint64_t w, uint32_t rate,
                                                    std::optional<std::pair<double, double>> loop,
                                                    const std::vector<std::shared_ptr<TrackMix>>& mix);
// streams_begin at x seconds, then primed: a quarter of a second when stretching, full rings otherwise.
// The caller pushes the play set.
AudioResult<std::unique_ptr<PlaySet>> streams_position(TrackStreams& s, double x, uint32_t rate,
                                                       std::optional<std::pair<double, double>> loop,
                                                       const std::vector<std::shared_ptr<TrackMix>>& mix);

}  // namespace zv::audio
