// The virtual host's device clock and the waits of its stream threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-audio/src/host/virtual_config.h"

namespace zv::audio::host::virtual_devices {

// Sleeps on CLOCK_MONOTONIC for `ns`, or until the instant `deadline`, through signals.
void sleep_ns(uint64_t ns);
void sleep_until_ns(uint64_t deadline);

// The host's one device clock. Every stream places its frames on it: frame F at rate r lies at
// origin + F·10⁹/r nanoseconds, whatever stream or device plays or captures it, so playback and capture
// instants of different streams can be subtracted. In paced mode at factor 1 it is CLOCK_MONOTONIC; at
// another factor it runs that many times faster; in free mode it advances only as streams run.
struct DeviceClock {
  uint64_t origin_ns = 0;  // CLOCK_MONOTONIC when the host opened
  VirtualClock mode = VirtualClock::Free;
  double factor = 1.0;

  bool paced() const { return mode == VirtualClock::Paced; }
  // Paced: the clock's reading now.
  uint64_t now() const {
    const uint64_t real = monotonic_now_ns();
    if (real <= origin_ns) return origin_ns;
    if (factor == 1.0) return real;
    return origin_ns + static_cast<uint64_t>(static_cast<double>(real - origin_ns) * factor);
  }
  // Paced: the CLOCK_MONOTONIC instant at which the clock reads `device_ns`.
  uint64_t real_at(uint64_t device_ns) const {
    if (factor == 1.0) return device_ns;
    const double d = static_cast<double>(static_cast<int64_t>(device_ns - origin_ns)) / factor;
    return static_cast<uint64_t>(static_cast<int64_t>(origin_ns) + static_cast<int64_t>(d));
  }
  uint64_t at_frame(uint64_t frame, uint32_t rate) const {
    return origin_ns + frame / rate * 1'000'000'000ull + frame % rate * 1'000'000'000ull / rate;
  }
  // The first frame at `rate` lying at or after `device_ns` (floor: at or before).
  uint64_t frame_at(uint64_t device_ns, uint32_t rate, bool round_up) const {
    if (device_ns <= origin_ns) return 0;
    const uint64_t d = device_ns - origin_ns;
    const uint64_t rem = d % 1'000'000'000ull * rate;
    return d / 1'000'000'000ull * rate + (rem + (round_up ? 999'999'999ull : 0)) / 1'000'000'000ull;
  }
};

// Raises `cell` to `v` unless it already holds more (several streams advance one device's end).
void raise_to(std::atomic<uint64_t>& cell, uint64_t v);

}  // namespace zv::audio::host::virtual_devices
