/*
 * Reduces noise in a stereo stream by overlap-add, one frame per call. spectral_denoiser_process
 * writes into the newest hop of the input buffers, reads from the front of the output
 * accumulators, and runs spectral_frame once hop_ frames have come in. That step derives a gain
 * per bin, applies it and adds the result to the accumulators, keeping clean_ as memory for the
 * next one. The noise and floor curves are fixed in the constructor.
 */
#include "zorvane-dsp/src/repair/spectral_denoiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::dsp {

RepairResult<SpectralDenoiser> spectral_denoiser_new(uint32_t fs, float noise_reduction_db,
                                                     float hiss_reduction_db, float hiss_from_hz,
                                                     float noise_sensitivity,
                                                     std::span<const float> profile) {
  auto rate = repair_check_rate(fs);
  if (!rate.ok()) return zv::Err{std::move(rate).error()};
  return SpectralDenoiser(fs, noise_reduction_db, hiss_reduction_db, hiss_from_hz, noise_sensitivity,
                          profile);
}

SpectralDenoiser::SpectralDenoiser(uint32_t fs, float rn, float rh, float fh, float sens,
                                   std::span<const float> profile)
    : n_(repair_analysis_size(fs)),
      hop_(n_ / 4),
      window_(repair_periodic_hann(n_)),
      fft_(fft_new(n_)),
      in_l_(n_, 0.0f),
      in_r_(n_, 0.0f),
      out_l_(n_, 0.0f),
      out_r_(n_, 0.0f),
      re_(n_, 0.0f),
      im_(n_, 0.0f) {
  const size_t bins = n_ / 2 + 1;
  // Over-subtraction from -3 dB (sensitivity 0) to +9 dB (sensitivity 1).
  const float s = std::clamp(sens, 0.0f, 1.0f);
  // The decibels divide by 10 because the profile is compared with power: sensitivity 0 scales it
  // by 0.50, 0.5 by 2.0 and 1 by 7.9.
  const float over = static_cast<float>(std::pow(10.0, (12.0 * static_cast<double>(s) - 3.0) / 10.0));
  noise_.assign(bins, 0.0f);
  for (size_t k = 0; k < bins && k < profile.size(); ++k) noise_[k] = profile[k] * over;

  floor_.resize(bins);
  for (size_t k = 0; k < bins; ++k) {
    const float f = static_cast<float>(k) * static_cast<float>(fs) / static_cast<float>(n_);
    float x = 0.0f;
    if (fh > 0.0f) x = std::clamp(std::log2(std::fmax(f / (0.5f * fh), 1e-6f)), 0.0f, 1.0f);
    // Smooth fade over the octave below fh: with fh = 8000, bins up to 4000 Hz get nothing and
    // bins from 8000 Hz the full rh.
    const float h = (3.0f - 2.0f * x) * x * x * rh;
    const float g = std::clamp(std::isnan(h) ? rn : std::fmax(rn, h), 0.0f, 60.0f);
    floor_[k] = std::pow(10.0f, -g / 20.0f);
  }
  clean_.assign(bins, 0.0f);
  gain_.assign(bins, 1.0f);
  smooth_.assign(bins, 1.0f);
}

RepairFrame spectral_denoiser_process(SpectralDenoiser& sd, float left, float right) {
  sd.in_l_[sd.n_ - sd.hop_ + sd.pos_] = left;
  sd.in_r_[sd.n_ - sd.hop_ + sd.pos_] = right;
  const RepairFrame out{sd.out_l_[sd.pos_], sd.out_r_[sd.pos_]};
  if (++sd.pos_ == sd.hop_) {
    sd.pos_ = 0;
    sd.spectral_frame();
  }
  return out;
}

void SpectralDenoiser::spectral_frame() {
  const size_t n = n_, half = n_ / 2;
  fft_windowed_forward(fft_, window_, in_l_, in_r_, re_, im_);
  for (size_t k = 0; k <= half; ++k) {
    const float phi = floor_[k];
    if (phi >= 1.0f) {
      gain_[k] = 1.0f;
      continue;
    }
    const size_t j = (n - k) % n;
    // With left as the real and right as the imaginary part, bins k and j together hold both
    // channels; the quarter gives their mean power.
    const float p = (re_[k] * re_[k] + im_[k] * im_[k] + re_[j] * re_[j] + im_[j] * im_[j]) * 0.25f;
    const float lambda = zv::fmax_nan(noise_[k], 1e-20f);
    // Weighs 2% of this frame's excess over the noise against 98% of the last frame's clean power,
    // so clean_ must be read before it is overwritten below.
    float xi = zv::fmax_nan(p / lambda - 1.0f, 0.0f) * 0.01999998f + 0.98f * clean_[k] / lambda;
    xi = zv::fmax_nan(xi, 0.001f);
    const float w = xi / (1.0f + xi);
    clean_[k] = w * w * p;
    gain_[k] = phi + (1.0f - phi) * w;
  }
  smooth_[0] = gain_[0];
  smooth_[half] = gain_[half];
  for (size_t k = 1; k < half; ++k)
    smooth_[k] = 0.25f * gain_[k - 1] + 0.5f * gain_[k] + 0.25f * gain_[k + 1];
  for (size_t m = 0; m < n; ++m) {
    // Mirrored bins need the same real gain, or left and right would leak into each other.
    const float g = smooth_[std::min(m, n - m)];
    re_[m] *= g;
    im_[m] *= g;
  }
  fft_transform(fft_, re_, im_, FftDirection::Inverse);

  std::memmove(out_l_.data(), out_l_.data() + hop_, (n - hop_) * sizeof(float));
  std::memmove(out_r_.data(), out_r_.data() + hop_, (n - hop_) * sizeof(float));
  std::fill(out_l_.end() - static_cast<std::ptrdiff_t>(hop_), out_l_.end(), 0.0f);
  std::fill(out_r_.end() - static_cast<std::ptrdiff_t>(hop_), out_r_.end(), 0.0f);
  for (size_t i = 0; i < n; ++i) {
    // Squared periodic Hann windows at a quarter hop sum to 1.5, so 2/3 restores unit level.
    out_l_[i] += re_[i] * window_[i] * 0.6666667f;
    out_r_[i] += im_[i] * window_[i] * 0.6666667f;
  }
  std::memmove(in_l_.data(), in_l_.data() + hop_, (n - hop_) * sizeof(float));
  std::memmove(in_r_.data(), in_r_.data() + hop_, (n - hop_) * sizeof(float));
}

}  // namespace zv::dsp
