/*
 * Counts output frames by adding those at the source's rate to next and summing the others until
 * position() converts the whole stretch at once.
 */
#include "zorvane-audio/src/source/stream_clock.h"

#include "zorvane-audio/src/source/rate_change.h"

namespace zv::audio::detail {

void StreamClock::add(std::uint32_t rate, std::uint64_t frames, std::uint32_t source_rate) {
  if (frames == 0) return;  // a packet the decoder keeps nothing of opens or closes no stretch
  if (rate != stretch_rate && stretch_rate != 0) {
    // The stretch's converted length goes into next first, as position() needs the rate and count
    // cleared below.
    next = position(source_rate);
    stretch_rate = 0;
    stretch_in = 0;
  }
  if (rate == source_rate) {
    next += static_cast<std::int64_t>(frames);
    return;
  }
  stretch_rate = rate;
  stretch_in += frames;
}

std::int64_t StreamClock::position(std::uint32_t source_rate) const {
  if (stretch_rate == 0) return next;
  return next + static_cast<std::int64_t>(RateChange::length(stretch_in, stretch_rate, source_rate));
}

}  // namespace zv::audio::detail
