// The microphone analysis thread "audio-input": opens the input mixed down to mono, analyses it hop by
// hop and reports each frame, until stopped or until the device is lost.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "zorvane-audio/src/capture/mic_analysis.h"
#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-audio/src/ring/spsc_ring.h"

namespace zv::audio {

// Where the thread's reports go ("mic:frame", "mic:lost"). Called on "audio-input".
class MicEvents {
 public:
  virtual ~MicEvents() = default;
  virtual void frame(const MicFrame& f) = 0;
  virtual void lost() = 0;
};

// The stop channel: a message or the handle's drop ends the thread.
class MicStop {
 public:
  void send();
  // Waits at most `ms`; true when a stop was sent.
  bool wait_for_ms(int ms);
  // Without waiting.
  bool sent();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// With no frame for this long the input counts as lost: a device that stopped delivering says nothing.
inline constexpr int kMicSilentLossMs = 5000;

class MicHandle {
 public:
  MicHandle(std::shared_ptr<MicStop> stop, std::thread thread, std::string device_name, uint32_t rate);
  MicHandle(MicHandle&&) noexcept = default;
  MicHandle& operator=(MicHandle&&) = delete;
  // Sends a stop, then waits for the thread.
  ~MicHandle();

  const std::string& device_name() const { return device_name_; }
  uint32_t sample_rate() const { return sample_rate_; }

 private:
  std::shared_ptr<MicStop> stop_;
  std::thread thread_;
  std::string device_name_;
  uint32_t sample_rate_ = 0;
};

// Command thread: starts "audio-input" and waits until the input opened. Errors: those of mic_open_input;
// "audio.inputFailed" when the thread cannot be made or ends without reporting.
AudioResult<std::unique_ptr<MicHandle>> mic_thread_start(std::shared_ptr<host::AudioHost> host,
                                                         const std::optional<std::string>& device_id,
                                                         std::shared_ptr<MicEvents> events);

// The analysis loop of "audio-input" over the mono ring: one hop of input per turn, 5 ms apart while the
// ring has no more, until a stop, the loss of the device (one lost report) or kMicSilentLossMs without a
// frame (also reported as lost).
void mic_frame_loop(SpscRing<float>& ring, uint32_t rate, const std::atomic<bool>& lost, MicEvents& events,
                    MicStop& stop);

}  // namespace zv::audio
