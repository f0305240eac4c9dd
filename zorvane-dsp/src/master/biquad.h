// One stereo biquad section: RBJ cookbook designs, transposed direct form II in f64, output rounded to
// f32. Shared by the mastering equaliser and the repair filters.
#pragma once

#include <cstdint>

namespace zv::dsp {

enum class BandKind : uint8_t { LowCut = 0, LowShelf = 1, Peak = 2, HighShelf = 3, HighCut = 4 };

struct Biquad {
  // Normalised by a0; a new section passes the signal unchanged.
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  double s1[2] = {0.0, 0.0};  // per channel: 0 left, 1 right
  double s2[2] = {0.0, 0.0};
};

// Sets the coefficients (the state is untouched). The frequency is limited to 0.49*fs (NaN gives that
// limit too); the Q shapes every kind, shelves included.
void biquad_design(Biquad& bq, double freq, double gain_db, double q, BandKind kind, double fs) noexcept;

// Clears both channels' state.
inline void biquad_reset(Biquad& bq) noexcept {
  bq.s1[0] = bq.s1[1] = bq.s2[0] = bq.s2[1] = 0.0;
}

// One sample of one channel (0 left, 1 right).
inline float biquad_run(Biquad& bq, int channel, float in) noexcept {
  const double x = in;
  const double y = bq.b0 * x + bq.s1[channel];
  bq.s1[channel] = bq.b1 * x - bq.a1 * y + bq.s2[channel];
  bq.s2[channel] = bq.b2 * x - bq.a2 * y;
  return static_cast<float>(y);
}

// Both channels of one frame.
inline void biquad_run_frame(Biquad& bq, float& l, float& r) noexcept {
  l = biquad_run(bq, 0, l);
  r = biquad_run(bq, 1, r);
}

// Whether the state is still finite (a NaN or infinity would otherwise stay in the recursion for good).
bool biquad_state_finite(const Biquad& bq) noexcept;

}  // namespace zv::dsp
