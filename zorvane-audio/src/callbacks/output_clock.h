// The output clock: the instant the first frame of the latest device buffer becomes audible and the
// playback position at that instant, published by the output callback as a sequence-counter pair so a
// reader on any thread gets both halves of one publication without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace zv::audio {

struct OutputClockReading {
  uint64_t instant_ns = 0;
  uint64_t frames = 0;
};

class OutputClock {
 public:
  // Output device thread only (one writer).
  void publish(uint64_t instant_ns, uint64_t frames) noexcept {
    sequence_.fetch_add(1);  // odd: a write is in progress
    instant_ns_.store(instant_ns);
    frames_.store(frames);
    sequence_.fetch_add(1);
  }

  // Any thread, never blocks: retries while the writer is between its two increments.
  OutputClockReading read() const noexcept;

  uint64_t sequence() const noexcept { return sequence_.load(); }

 private:
  std::atomic<uint64_t> sequence_{0};
  std::atomic<uint64_t> instant_ns_{0};
  std::atomic<uint64_t> frames_{0};
};

}  // namespace zv::audio
