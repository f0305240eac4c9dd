// The recorder: turns drained input into take files aligned on the playback timeline, keeps per-channel
// peaks and the last second of input, and feeds the playback engine's input monitor.
// Everything here runs on the recorder thread "audio-record", which owns the RecorderState.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "zorvane-audio/src/callbacks/input_callbacks.h"
#include "zorvane-audio/src/capture/input_capture.h"
#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-audio/src/record/take_file.h"
#include "zorvane-audio/src/ring/spsc_ring.h"

namespace zv::audio {

// Frame index of a capture buffer's first frame and its capture instant (monotonic ns).
using InputTimestamp = CaptureStamp;

struct MonitorRoute {
  uint16_t channel = 0;
  uint8_t placement = 2;  // 0 left, 1 right, anything else centre
};

struct TakeSpec {
  std::filesystem::path path;      // absolute
  std::vector<uint16_t> channels;  // one (mono) or two (stereo, file order) input channel indices
};

struct TakeInfo {
  std::filesystem::path path;  // the file written (a numbered sibling when the name was taken)
  double start = 0.0;          // timeline time of the first input frame the take was aligned on
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

// One reading of the output clock: the instant a buffer's first frame is heard, the playback position
// then, and the frames the device had been given before it.
struct OutputClockSample {
  uint64_t instant_ns = 0;
  uint64_t frames = 0;
  uint64_t device_frames = 0;
  uint32_t rate = 0;
};
// The output clock while playback runs, nothing while it does not.
class OutputClockSource {
 public:
  virtual ~OutputClockSource() = default;
  virtual std::optional<OutputClockSample> read() const = 0;  // any thread, never blocks
};

// A reading of the output clock taken while playback runs, and the user's input offset in seconds.
struct ClockAlignment {
  uint64_t instant_ns = 0;
  uint64_t frames = 0;
  uint32_t output_rate = 0;
  double offset = 0.0;
  uint64_t device_frames = 0;  // of the reading
  // Followed while the take runs (see recorder_follow_clock); absent, the take goes by the input alone.
  std::shared_ptr<const OutputClockSource> follow = nullptr;
};
// A fixed timeline start, when nothing plays during the recording.
struct FixedAlignment {
  double start = 0.0;
};
using TakeAlignment = std::variant<ClockAlignment, FixedAlignment>;

// Leading silence is allowed up to this far past the end of the timeline's material.
inline constexpr double kMaxLeadBeyondEnd = 3600.0;

// The last second of input, interleaved, whole frames only.
class InputHistory {
 public:
  InputHistory(uint32_t rate, uint16_t channels);
  void append(std::span<const float> frames);
  void append_zeros(std::size_t samples);
  std::size_t size() const { return size_; }  // samples
  std::vector<float> copy() const;            // oldest first

 private:
  std::vector<float> data_;
  std::size_t head_ = 0;  // index of the oldest sample
  std::size_t size_ = 0;
};

// Turns the capture callback's frame counts into stream positions that keep to device time. A device
// that left out time (an overrun of its own, a machine too loaded to serve it) shows it in its capture
// instants only; that time becomes silence at its place, so that what came after stays at the instant it
// was captured. Recorder thread.
class CaptureTimeline {
 public:
  explicit CaptureTimeline(uint32_t rate) : rate_(rate) {}
  // A timestamp of the callback, answered in stream positions. Time missing before it is queued in
  // `gaps` (kept in position order) as silence to insert.
  InputTimestamp add(const InputTimestamp& stamp, std::deque<CaptureGap>& gaps);
  // A buffer the capture ring could not hold, in stream positions, queued in order.
  void add_dropped(const CaptureGap& dropped, std::deque<CaptureGap>& gaps) const;
  uint64_t skipped_frames() const { return shifts_.empty() ? 0 : shifts_.back().second; }

 private:
  uint32_t rate_;
  std::optional<InputTimestamp> last_;  // as the callback counts
  uint64_t buffer_frames_ = 0;          // the shortest step between two timestamps seen
  // From each device frame on, how far stream positions run ahead of it (oldest first, a few kept).
  std::deque<std::pair<uint64_t, uint64_t>> shifts_;
};

struct RecorderState {
  RecorderState(uint32_t rate, uint16_t channels);

  std::optional<InputTimestamp> latest;
  InputHistory history;
  std::vector<float> peaks;
  std::vector<MonitorRoute> routes;
  std::shared_ptr<SpscRing<float>> monitor;  // producer end of the engine's input-monitor ring
  std::vector<float> scratch;
  std::optional<std::vector<TakeFile>> takes;
  uint64_t skip = 0;
  double start = 0.0;
  uint64_t written = 0;
  std::optional<AudioResult<std::vector<TakeInfo>>> kept;
  // The output clock a take with playback follows: the reading the next is compared with, input
  // frames owed to the time the transport lost, not yet left out, and whether the transport stood at
  // that reading.
  std::shared_ptr<const OutputClockSource> follow;
  std::optional<OutputClockSample> followed;
  double owed = 0.0;
  bool standing = false;
  int64_t offset_ns = 0;  // the take's input offset: an output instant is captured this much later
  // Input to leave out of the takes where it was captured (stream positions, in order), and the stream
  // position of the next frame the takes are given.
  std::deque<CaptureGap> cuts;
  uint64_t fed = 0;
  uint64_t total = 0;
  uint64_t gap_reported = 0;  // the end of the last gap logged, so that one filled over turns is logged once
  uint32_t sample_rate;
  uint16_t channels;  // at least 1
};

RecorderState recorder_new(uint32_t sample_rate, uint16_t channels);

// One block of interleaved input as drained from the capture ring: peaks, monitor feed, takes, history.
void recorder_drain_input(RecorderState& s, std::span<const float> block);
// Silence standing for capture buffers the device delivered but the capture ring could not hold, so
// that later input keeps its place on the timeline. Goes to the takes and the history only.
void recorder_insert_silence(RecorderState& s, uint64_t frames);

// Drains a block and fills each dropped capture buffer (`gaps`, oldest first) with silence at its place, so
// that stream position and device frame index stay equal; a gap right after the block is filled too, as
// it comes before any later input. At most `silence_budget` frames of silence, lowered by what is put in:
// a device that delivers faster than the takes are written leaves gaps without bound, and the thread
// must still serve its requests. Answers how many samples of `block` were drained: all of them unless
// the budget ran out in a gap before their end (the rest follows that gap). Gaps past them stay queued.
std::size_t recorder_drain_with_gaps(RecorderState& s, std::span<const float> block,
                                     std::deque<CaptureGap>& gaps, uint64_t& silence_budget);
// Whether a gap begins at the current position (gaps already passed are let go): the input after it
// waits until the gap is filled.
bool recorder_gap_due(RecorderState& s, std::deque<CaptureGap>& gaps);

// Starts one take file per TakeSpec. `timeline_end` is the end of the timeline's material in seconds: a
// take may not begin with more leading silence than that plus kMaxLeadBeyondEnd ("record.invalid").
AudioResult<void> recorder_begin_take(RecorderState& s, const TakeAlignment& alignment,
                                      const std::vector<TakeSpec>& specs, double timeline_end = 0.0);
// While a take with playback runs, called before each drain: the frames the transport did not advance
// while the device played (the tracks ran dry) and the time the device left out (more than 10 ms between
// two readings: less is the instants' jitter) are left out of the input where it was captured while the
// musician heard them (the take's offset after them), so that what was played before and after lies
// where it was heard. Input already written by then is left out at once instead. A seek, a loop, a
// pause or a new output stream only starts the comparison again.
void recorder_follow_clock(RecorderState& s);
AudioResult<void> recorder_write_frames(RecorderState& s, std::span<const float> block);
AudioResult<std::vector<TakeInfo>> recorder_end_take(RecorderState& s);
void recorder_finish_on_loss(RecorderState& s);
// Completes one take file: final header, synced to disk, closed.
AudioResult<std::filesystem::path> wav_finish_float(TakeFile& writer);
// Copy of the peaks; every peak back to 0.
std::vector<float> recorder_take_levels(RecorderState& s);

}  // namespace zv::audio
