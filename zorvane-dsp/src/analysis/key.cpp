/*
 * Rotates the major and minor profiles to all twelve tonics, correlates each rotation with the
 * sums through pearson, and keeps the best-scoring key if it passes the final threshold.
 */
#include "zorvane-dsp/src/analysis/key.h"

#include <cmath>
#include <limits>

namespace zv::dsp {

namespace {

// Krumhansl-Kessler probe-tone ratings, index 0 = the tonic.
constexpr std::array<double, 12> kMajor = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                           2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinor = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                           2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

double pearson(const std::array<double, 12>& x, const std::array<double, 12>& y) {
  double mx = 0.0, my = 0.0;
  for (int k = 0; k < 12; ++k) {
    mx += x[k];
    my += y[k];
  }
  mx /= 12.0;
  my /= 12.0;
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (int k = 0; k < 12; ++k) {
    const double dx = x[k] - mx, dy = y[k] - my;
    sxy += dx * dy;
    sxx += dx * dx;
    syy += dy * dy;
  }
  // Zero variance would make the quotient 0/0; the 0 returned instead stays below key_detect's
  // threshold.
  if (sxx == 0.0 || syy == 0.0) return 0.0;
  return sxy / std::sqrt(sxx * syy);
}

}  // namespace

std::optional<MusicalKey> key_detect(const std::array<double, 12>& sums) noexcept {
  double total = 0.0;
  for (double v : sums) total += v;
  // The negated comparison also turns away a NaN total.
  if (!(total >= 1e-6)) return std::nullopt;
  double best = std::numeric_limits<double>::lowest();
  MusicalKey best_key;
  for (int m = 0; m < 2; ++m) {
    const auto& profile = m == 0 ? kMajor : kMinor;
    for (int tonic = 0; tonic < 12; ++tonic) {
      std::array<double, 12> p;
      // For tonic 9, k = 9 reads profile[0] and k = 0 reads profile[3]; the + 12 keeps the index
      // non-negative.
      for (int k = 0; k < 12; ++k) p[k] = profile[(k - tonic + 12) % 12];
      const double r = pearson(sums, p);
      // Strict, so a tie keeps the earlier candidate: major before minor, then the lower tonic.
      if (r > best) {
        best = r;
        best_key = MusicalKey{static_cast<uint8_t>(tonic), m == 0 ? KeyMode::Major : KeyMode::Minor};
      }
    }
  }
  if (!(best >= 0.6)) return std::nullopt;
  return best_key;
}

}  // namespace zv::dsp
