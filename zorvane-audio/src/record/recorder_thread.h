// The recorder thread "audio-record": opens the input, then every 5 ms drains the capture rings into the
// recorder (a bounded share each turn, so that the stop is seen whatever the input delivers), serves one
// request and reports levels or the loss of the device. A start aligned on the output clock that comes
// before the input's first buffer waits for it, at most 2 s, the requests after it queued behind it. The
// handle sends the requests; dropping it stops the thread (a running take is completed) and waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-audio/src/record/recorder.h"
#include "zorvane-audio/src/ring/spsc_ring.h"

namespace zv::audio {

// Payload of "recorder:levels".
struct RecorderLevels {
  std::vector<float> peaks;        // one per input channel, since the previous report
  std::optional<double> recorded;  // seconds written to the running take, absent without one
  double input_latency_ms = 0.0;
};

// Where the thread's reports go. Called on "audio-record"; must not block for long.
class RecorderEvents {
 public:
  virtual ~RecorderEvents() = default;
  virtual void levels(const RecorderLevels& levels) = 0;
  virtual void lost() = 0;
};

// The alignment of a take started while playback runs, from an output clock reading; with `follow`
// (EngineHandle::output_clock_source), the take keeps to that clock while it runs.
ClockAlignment clock_alignment(const OutputClockTime& clock, double offset_seconds,
                               std::function<std::optional<OutputClockTime>()> follow = nullptr);

struct RecorderChannel;  // the request channel (recorder_thread.cpp)

class RecorderHandle {
 public:
  RecorderHandle(std::shared_ptr<RecorderChannel> channel, std::shared_ptr<std::atomic<bool>> stop,
                 std::thread thread, std::string device_name, uint32_t rate, uint16_t channels);
  RecorderHandle(RecorderHandle&&) noexcept = default;
  RecorderHandle& operator=(RecorderHandle&&) = delete;
  // Sets the stop flag, then joins the thread.
  ~RecorderHandle();

  const std::string& device_name() const { return device_name_; }
  uint32_t sample_rate() const { return sample_rate_; }
  uint16_t channels() const { return channels_; }

 private:
  friend struct RecorderHandleAccess;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
  std::shared_ptr<RecorderChannel> channel_;  // dropped after the join
  std::string device_name_;
  uint32_t sample_rate_ = 0;
  uint16_t channels_ = 0;
};

// Command thread: starts "audio-record" on the device (absent, unknown or colon-less ids open the default
// input) and waits until the input opened. Errors: those of recorder_open_input, or "audio.inputFailed".
AudioResult<std::unique_ptr<RecorderHandle>> recorder_thread_start(
    std::shared_ptr<host::AudioHost> host, const std::optional<std::string>& device_id,
    std::optional<uint32_t> preferred_rate, std::shared_ptr<RecorderEvents> events);

// Command threads, blocking until the thread served the request (a clock-aligned start: up to 2 s more
// while the input has delivered nothing yet). `timeline_end`: see recorder_begin_take.
AudioResult<void> recorder_request_start(RecorderHandle& h, std::vector<TakeSpec> specs,
                                         const TakeAlignment& alignment, double timeline_end = 0.0);
AudioResult<std::vector<TakeInfo>> recorder_request_stop(RecorderHandle& h);
// Hands the engine's monitor input (EngineHandle::take_monitor_input) to the thread; absent disconnects.
// "record.monitorRate" when its output rate is not the input rate (detail "<input> / <output>").
AudioResult<void> recorder_connect_monitor(RecorderHandle& h, std::optional<MonitorInput> monitor);
void recorder_request_monitor(RecorderHandle& h, std::vector<MonitorRoute> routes);

// Frames lost because the capture ring was full (filled with silence in the takes). Any thread.
uint64_t recorder_overrun_frames(const RecorderHandle& h);

}  // namespace zv::audio
