// The output clock: the instant the first frame of the latest device buffer becomes audible, the
// playback position at that instant and the frames the device had been given before that buffer,
// published by the output callback under a sequence counter so a reader on any thread gets one whole
// publication without a lock. The device frames tell a transport that stood still while the device
// played (an underrun of the tracks) from one that moved: the position alone cannot. The generation tells
// which transport order the position reflects: until a seek reaches the mixer, the old position plays on
// at its usual pace, and nothing else tells a reading of it from one of the new.
#pragma once

#include <atomic>
#include <cstdint>

namespace zv::audio {

struct OutputClockReading {
  uint64_t instant_ns = 0;
  uint64_t frames = 0;
  uint64_t device_frames = 0;  // given to the device by the stream before this buffer
  uint64_t generation = 0;     // of the last transport order the mixer had applied to `frames`
};

class OutputClock {
 public:
  // Output device thread only (one writer).
  void publish(uint64_t instant_ns, uint64_t frames, uint64_t device_frames = 0,
               uint64_t generation = 0) noexcept {
    sequence_.fetch_add(1);  // odd: a write is in progress
    instant_ns_.store(instant_ns);
    frames_.store(frames);
    device_frames_.store(device_frames);
    generation_.store(generation);
    sequence_.fetch_add(1);
  }

  // Any thread, never blocks: retries while the writer is between its two increments.
  OutputClockReading read() const noexcept;

  uint64_t sequence() const noexcept { return sequence_.load(); }

 private:
  std::atomic<uint64_t> sequence_{0};
  std::atomic<uint64_t> instant_ns_{0};
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> device_frames_{0};
  std::atomic<uint64_t> generation_{0};
};

}  // namespace zv::audio
