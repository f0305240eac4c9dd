// Linear parameter ramp for live gains and crossfades. Only a changed target restarts it, so a value
// repeated every block never restarts a ramp in progress. Real-time safe: no allocation, bounded work.
#pragma once

#include <cstdint>

namespace zv::dsp {

struct Ramp {
  float current = 0.0f;  // value used for the last frame
  float target = 0.0f;
  float step = 0.0f;
  uint32_t remaining = 0;  // frames left; 0 = settled
};

// Starts a ramp of `length` frames (at least 1) towards `value`, unless `value` is the current target.
inline void ramp_set_target(Ramp& r, float value, uint32_t length) noexcept {
  if (value == r.target) return;  // NaN on either side counts as a change
  r.target = value;
  r.remaining = length == 0 ? 1 : length;
  r.step = (value - r.current) / static_cast<float>(r.remaining);
}

// The value of the next frame; the last frame of a ramp lands exactly on the target.
inline float ramp_next(Ramp& r) noexcept {
  if (r.remaining > 0) {
    if (--r.remaining == 0)
      r.current = r.target;
    else
      r.current = r.current + r.step;
  }
  return r.current;
}

// Jumps to `value` with no ramp.
inline void ramp_settle(Ramp& r, float value) noexcept {
  r.current = r.target = value;
  r.step = 0.0f;
  r.remaining = 0;
}

}  // namespace zv::dsp
