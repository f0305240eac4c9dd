/*
 * Turns a ring of recent mono samples into band levels. Creation fixes the Hann window and each
 * band's bin range; pushing overwrites the oldest samples; computing copies the ring out in time
 * order, oldest first, so that the window fits it, then transforms the copy. The ring itself is
 * left intact, so computing again without a push gives the same levels.
 */
#include "zorvane-dsp/src/spectrum/spectrum_analyzer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {

SpectrumAnalyzer spectrum_new(uint32_t sample_rate) {
  SpectrumAnalyzer a;
  for (size_t n = 0; n < kSpectrumSize; ++n)
    a.window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) /
                                                          static_cast<double>(kSpectrumSize)));
  const double fs = std::max<double>(sample_rate, 1.0);
  const double fmax = std::min(0.5 * fs, 20000.0);
  const double bw = fs / static_cast<double>(kSpectrumSize);
  for (size_t i = 0; i < kSpectrumBands; ++i) {
    const double flo = 20.0 * std::pow(fmax / 20.0, static_cast<double>(i) / 64.0);
    const double fhi = 20.0 * std::pow(fmax / 20.0, static_cast<double>(i + 1) / 64.0);
    size_t first = sat_cast<size_t>(std::ceil(flo / bw));
    size_t last = std::min<size_t>(sat_cast<size_t>(std::floor(fhi / bw)), kSpectrumSize / 2);
    // A band too narrow to hold a bin takes the one nearest its geometric centre. At 44.1 kHz band
    // 1 covers bins 2.07 to 2.31, so first is 3 and last 2, and it shares bin 2 with band 0.
    if (last < first) first = last = sat_cast<size_t>(std::round(std::sqrt(flo * fhi) / bw));
    // Under a 40 Hz rate, 20 Hz lies above the Nyquist frequency: keep every bin inside the transform.
    a.bands[i] = {std::min(first, kSpectrumSize / 2), std::min(last, kSpectrumSize / 2)};
  }
  return a;
}

void spectrum_push(SpectrumAnalyzer& a, std::span<const float> samples) noexcept {
  const size_t frames = samples.size() / 2;
  for (size_t f = 0; f < frames; ++f) {
    a.ring[a.write_pos] = (samples[2 * f] + samples[2 * f + 1]) * 0.5f;
    a.write_pos = (a.write_pos + 1) % kSpectrumSize;
  }
}

void spectrum_compute(SpectrumAnalyzer& a, std::span<float> out) noexcept {
  for (size_t k = 0; k < kSpectrumSize; ++k) {
    a.re[k] = a.ring[(a.write_pos + k) % kSpectrumSize] * a.window[k];
    a.im[k] = 0.0f;
  }
  fft_in_place(a.re, a.im, a.table);
  const size_t count = std::min(out.size(), kSpectrumBands);
  for (size_t i = 0; i < count; ++i) {
    float v = 0.0f;
    for (size_t k = a.bands[i].first; k <= a.bands[i].second; ++k)
      v = fmax_nan(v, std::hypot(a.re[k], a.im[k]));
    // A full-scale sine at a bin centre peaks at 4096 / 4 = 1024 under the Hann window, which this
    // scales to 0 dB.
    v *= 1.0f / 1024.0f;
    // Zero and NaN both fail the comparison and read as -120.
    out[i] = v > 0.0f ? std::max(20.0f * std::log10(v), -120.0f) : -120.0f;
  }
}

void spectrum_clear(SpectrumAnalyzer& a) noexcept {
  a.ring.fill(0.0f);
}

}  // namespace zv::dsp
