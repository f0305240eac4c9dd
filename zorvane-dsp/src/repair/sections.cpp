#include "zorvane-dsp/src/repair/sections.h"

#include <cmath>
#include <numbers>

namespace zv::dsp {

std::vector<Biquad> hum_notch_bank(double mains_hz, double fs, uint64_t harmonics) {
  std::vector<Biquad> bank;
  // Without a positive mains frequency every product stays below the limit and the loop would not end.
  if (!(mains_hz > 0.0)) return bank;
  for (uint64_t h = 1; h <= harmonics; ++h) {
    const double f0 = static_cast<double>(h) * mains_hz;
    if (!(f0 < 0.45 * fs)) break;  // every later harmonic is higher still
    const double q = f0 / 3.0;
    const double w = 2.0 * std::numbers::pi * f0 / fs;
    const double alpha = std::sin(w) / (2.0 * q);
    Biquad s;
    s.b0 = s.b2 = 1.0 / (1.0 + alpha);
    s.b1 = s.a1 = -2.0 * std::cos(w) / (1.0 + alpha);
    s.a2 = (1.0 - alpha) / (1.0 + alpha);
    bank.push_back(s);
  }
  return bank;
}

}  // namespace zv::dsp
