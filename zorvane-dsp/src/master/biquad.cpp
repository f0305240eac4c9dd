/*
 * Turns a band's frequency, gain, Q and kind into the coefficients that biquad_run applies per
 * sample, and tests the recursion's state. Design writes only coefficients, so a band can be
 * retuned between samples without losing its history.
 */
#include "zorvane-dsp/src/master/biquad.h"

#include <cmath>
#include <numbers>

namespace zv::dsp {

void biquad_design(Biquad& bq, double freq, double gain_db, double q, BandKind kind, double fs) noexcept {
  const double limit = 0.49 * fs;
  const double f = freq < limit ? freq : limit;
  // The limit keeps w0 at or below 0.98 pi, so for positive freq and q the sine, alpha and a0 stay
  // positive.
  const double w0 = 2.0 * std::numbers::pi * f / fs;
  // Square root of the linear gain: +6 dB gives A = 1.413, and Peak reaches A * A = 1.995 at its
  // centre.
  const double A = std::pow(10.0, gain_db / 40.0);
  const double alpha = std::sin(w0) / (2.0 * q);
  const double c = std::cos(w0);
  const double sa = 2.0 * std::sqrt(A) * alpha;
  double b0, b1, b2, a0, a1, a2;
  switch (kind) {
    // The b terms sum to zero, which blocks DC; gain_db has no effect on either cut.
    case BandKind::LowCut:
      b0 = (1.0 + c) / 2.0;
      b1 = -(1.0 + c);
      b2 = (1.0 + c) / 2.0;
      a0 = 1.0 + alpha;
      a1 = -2.0 * c;
      a2 = 1.0 - alpha;
      break;
    case BandKind::LowShelf:
      b0 = A * ((A + 1.0) - (A - 1.0) * c + sa);
      b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
      b2 = A * ((A + 1.0) - (A - 1.0) * c - sa);
      a0 = (A + 1.0) + (A - 1.0) * c + sa;
      a1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
      a2 = (A + 1.0) + (A - 1.0) * c - sa;
      break;
    case BandKind::Peak:
      b0 = 1.0 + alpha * A;
      b1 = -2.0 * c;
      b2 = 1.0 - alpha * A;
      a0 = 1.0 + alpha / A;
      a1 = -2.0 * c;
      a2 = 1.0 - alpha / A;
      break;
    case BandKind::HighShelf:
      b0 = A * ((A + 1.0) + (A - 1.0) * c + sa);
      b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
      b2 = A * ((A + 1.0) + (A - 1.0) * c - sa);
      a0 = (A + 1.0) - (A - 1.0) * c + sa;
      a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
      a2 = (A + 1.0) - (A - 1.0) * c - sa;
      break;
    case BandKind::HighCut:
    // Unknown kinds land here too, so no coefficient is left unset.
    default:
      b0 = (1.0 - c) / 2.0;
      b1 = 1.0 - c;
      b2 = (1.0 - c) / 2.0;
      a0 = 1.0 + alpha;
      a1 = -2.0 * c;
      a2 = 1.0 - alpha;
      break;
  }
  // biquad_run has no a0 term, so it is divided out here.
  bq.b0 = b0 / a0;
  bq.b1 = b1 / a0;
  bq.b2 = b2 / a0;
  bq.a1 = a1 / a0;
  bq.a2 = a2 / a0;
}

bool biquad_state_finite(const Biquad& bq) noexcept {
  return std::isfinite(bq.s1[0]) && std::isfinite(bq.s1[1]) && std::isfinite(bq.s2[0]) &&
         std::isfinite(bq.s2[1]);
}

}  // namespace zv::dsp
