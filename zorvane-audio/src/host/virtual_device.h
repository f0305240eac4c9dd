// One virtual device as its streams share it: its description, its lost flags, and for an output the
// WAV sink and the loopback history its newest stream writes, with the short lock that hands them from
// an old stream to a new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-audio/src/host/realtime_thread.h"
#include "zorvane-audio/src/host/virtual_config.h"
#include "zorvane-audio/src/host/wav_file.h"

namespace zv::audio::host::virtual_devices {

// Short mutual exclusion between two device threads (an old and a new stream on one output while the
// engine replaces the stream). Never held across a callback.
class SpinGuard {
 public:
  explicit SpinGuard(std::atomic<bool>& f) : f_(f) {
    while (f_.exchange(true, std::memory_order_acquire)) cpu_relax();
  }
  ~SpinGuard() { f_.store(false, std::memory_order_release); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  std::atomic<bool>& f_;
};

// What an output played, as float frames indexed by the output's frame on the device clock, for the
// loopback inputs. Frames the output did not play (before its stream started, after an underrun) read
// as silence.
struct History {
  static constexpr uint64_t kNoReader = ~uint64_t{0};
  static constexpr int kReaders = 8;

  uint64_t capacity = 0;  // frames
  uint16_t channels = 1;
  std::vector<float> data;
  std::atomic<uint64_t> written{0};  // device frame just past the newest one stored
  // The oldest frame each running loopback input still has to read; a free-running output waits
  // rather than overwrite it.
  std::atomic<uint64_t> readers[kReaders];

  History() {
    for (auto& r : readers) r.store(kNoReader);
  }
  bool would_overwrite_unread(uint64_t end) const {
    for (const auto& r : readers) {
      const uint64_t need = r.load(std::memory_order_acquire);
      if (need != kNoReader && end > need + capacity) return true;
    }
    return false;
  }
};

struct VDevice {
  VirtualDeviceSpec spec;
  std::atomic<bool> api_lost{false};
  std::atomic<bool> file_lost{false};
  bool lost() const { return api_lost.load() || file_lost.load(); }

  // Output side. The newest started stream is the writer; the sink and the history are touched only by
  // the writer, under `busy`.
  std::mutex start_mutex;  // control threads only (stream start and drop)
  std::atomic<bool> busy{false};
  std::atomic<const void*> writer{nullptr};
  WavSink sink;
  uint32_t sink_rate = 0;
  uint16_t sink_channels = 0;
  std::unique_ptr<History> history;  // outputs that an input loops back

  // The device clock's instant just past the newest frame a stream of this device played (its writer)
  // or captured: a free-running device resumes there, a paced output never starts before it.
  std::atomic<uint64_t> clock_end{0};
};

// The device as the host's lists give it.
DeviceDesc describe(const VDevice& d);

}  // namespace zv::audio::host::virtual_devices
