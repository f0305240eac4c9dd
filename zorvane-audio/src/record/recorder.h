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

// A reading of the output clock taken while playback runs, and the user's input offset in seconds.
struct ClockAlignment {
  uint64_t instant_ns = 0;
  uint64_t frames = 0;
  uint32_t output_rate = 0;
  double offset = 0.0;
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
  uint64_t total = 0;
  uint32_t sample_rate;
  uint16_t channels;  // at least 1
};

RecorderState recorder_new(uint32_t sample_rate, uint16_t channels);

// One block of interleaved input as drained from the capture ring: peaks, monitor feed, takes, history.
void recorder_drain_input(RecorderState& s, std::span<const float> block);
// Silence standing for capture buffers the device delivered but the capture ring could not hold, so
// that later input keeps its place on the timeline. Goes to the takes and the history only.
void recorder_insert_silence(RecorderState& s, uint64_t frames);

// Starts one take file per TakeSpec. `timeline_end` is the end of the timeline's material in seconds: a
// take may not begin with more leading silence than that plus kMaxLeadBeyondEnd ("record.invalid").
// Drains a block and fills each dropped capture buffer (`gaps`, oldest first) with silence at its place, so
// that stream position and device frame index stay equal. Gaps past the block stay queued.
void recorder_drain_with_gaps(RecorderState& s, std::span<const float> block, std::deque<CaptureGap>& gaps);

AudioResult<void> recorder_begin_take(RecorderState& s, const TakeAlignment& alignment,
                                      const std::vector<TakeSpec>& specs, double timeline_end = 0.0);
AudioResult<void> recorder_write_frames(RecorderState& s, std::span<const float> block);
AudioResult<std::vector<TakeInfo>> recorder_end_take(RecorderState& s);
void recorder_finish_on_loss(RecorderState& s);
// Completes one take file: final header, synced to disk, closed.
AudioResult<std::filesystem::path> wav_finish_float(TakeFile& writer);
// Copy of the peaks; every peak back to 0.
std::vector<float> recorder_take_levels(RecorderState& s);

}  // namespace zv::audio
