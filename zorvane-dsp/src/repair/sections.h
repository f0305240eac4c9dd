// Lists of stereo biquad sections as the repair stages chain them: the signal stays in f64 from the first
// section of a list to the last and is rounded to f32 only after the whole list. Also the mains hum notch
// bank shared by the listener and the processor.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zorvane-dsp/src/master/biquad.h"

namespace zv::dsp {

// One sample of one channel in transposed direct form II, without rounding the output.
inline double section_step(Biquad& s, int channel, double x) noexcept {
  const double y = s.b0 * x + s.s1[channel];
  s.s1[channel] = s.b1 * x - s.a1 * y + s.s2[channel];
  s.s2[channel] = s.b2 * x - s.a2 * y;
  return y;
}

// Runs the frame through every section in order, in f64, then rounds both channels to f32.
inline void sections_run(std::span<Biquad> list, float& l, float& r) noexcept {
  if (list.empty()) return;
  double dl = l, dr = r;
  for (Biquad& s : list) {
    dl = section_step(s, 0, dl);
    dr = section_step(s, 1, dr);
  }
  l = static_cast<float>(dl);
  r = static_cast<float>(dr);
}

// RBJ notches 3 Hz wide at the harmonics h * mains, h = 1 .. harmonics, that lie below 0.45 fs, in
// harmonic order. A mains frequency that is not positive gives no section.
std::vector<Biquad> hum_notch_bank(double mains_hz, double fs, uint64_t harmonics);

}  // namespace zv::dsp
