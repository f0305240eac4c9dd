// Spectral noise and hiss reduction: a Wiener gain per bin, driven by a decision-directed estimate of the
// signal-to-noise ratio against the listener's noise profile, held above a per-bin floor (the noise
// reduction everywhere, the hiss reduction faded in towards high frequencies). Both channels share one
// complex transform; the stage delays its input by exactly N frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorvane-dsp/src/lib/fft.h"
#include "zorvane-dsp/src/repair/repair_common.h"

namespace zv::dsp {

class SpectralDenoiser;

// The profile must come from a listener run at the same rate (same bins); bins past its end count as
// noise-free. Refuses rates outside the served range ("audio.unsupported").
RepairResult<SpectralDenoiser> spectral_denoiser_new(uint32_t fs, float noise_reduction_db,
                                                     float hiss_reduction_db, float hiss_from_hz,
                                                     float noise_sensitivity, std::span<const float> profile);

// Takes one stereo frame and returns the processed frame that entered latency() calls earlier.
RepairFrame spectral_denoiser_process(SpectralDenoiser& sd, float left, float right);

class SpectralDenoiser {
 public:
  size_t latency() const { return n_; }
  size_t size() const { return n_; }
  // Gain floor of bin k = 0 .. N/2 (1 where nothing may be taken away).
  float floor_at(size_t k) const { return floor_[k]; }

 private:
  friend RepairResult<SpectralDenoiser> spectral_denoiser_new(uint32_t, float, float, float, float,
                                                              std::span<const float>);
  friend RepairFrame spectral_denoiser_process(SpectralDenoiser&, float, float);
  SpectralDenoiser(uint32_t fs, float rn, float rh, float fh, float sens, std::span<const float> profile);
  void spectral_frame();

  size_t n_, hop_;
  std::vector<float> window_;
  Fft fft_;
  std::vector<float> in_l_, in_r_, out_l_, out_r_, re_, im_;
  size_t pos_ = 0;
  std::vector<float> noise_, floor_, clean_, gain_, smooth_;
};

}  // namespace zv::dsp
