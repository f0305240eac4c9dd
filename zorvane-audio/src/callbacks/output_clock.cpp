/*
 * Takes the four published clock values as one consistent set, retrying while a publication
 * overlaps the loads.
 */
#include "zorvane-audio/src/callbacks/output_clock.h"

#include "zorvane-audio/src/host/realtime_thread.h"

namespace zv::audio {

OutputClockReading OutputClock::read() const noexcept {
  for (;;) {
    const uint64_t s = sequence_.load();
    if (s & 1) {
      host::cpu_relax();
      continue;
    }
    OutputClockReading r{instant_ns_.load(), frames_.load(), device_frames_.load(), generation_.load()};
    // A changed counter means the values may mix two publications.
    if (sequence_.load() == s) return r;
  }
}

}  // namespace zv::audio
