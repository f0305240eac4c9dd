// Which transposition of a known tone an output carries, window by window: for the tests and benchmarks
// that follow a pitch slider through what a device played (interleaved stereo; the left channel is read).
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace zv::audio::testing {

// Magnitude of the left channel at `hz` over frames [from, from + len), Hann window.
inline double tone_magnitude(const std::vector<float>& out, std::size_t from, std::size_t len, double hz,
                             double rate) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(len - 1));
    const double ph = 2.0 * M_PI * hz * static_cast<double>(i) / rate;
    re += w * out[2 * (from + i)] * std::cos(ph);
    im += w * out[2 * (from + i)] * std::sin(ph);
  }
  return std::hypot(re, im);
}

// The transposition of `tone` (-12 .. 12 semitones) strongest over frames [from, from + len).
inline int strongest_semitone(const std::vector<float>& out, std::size_t from, std::size_t len, double tone,
                              double rate) {
  int best = 0;
  double best_m = -1;
  for (int st = -12; st <= 12; ++st) {
    const double m = tone_magnitude(out, from, len, tone * std::pow(2.0, st / 12.0), rate);
    if (m > best_m) best_m = m, best = st;
  }
  return best;
}

}  // namespace zv::audio::testing
