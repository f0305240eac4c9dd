#include "zorvane-dsp/src/analysis/lag_sums.h"

#include <cstring>

#include "zorvane-dsp/src/lib/cpu_features.h"

namespace zv::dsp {
namespace {

using f64x4 = double __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 16;  // four vectors: four chains of additions in flight

// Lags k..k + 15: lane j holds s_{k+j}. Every lane adds v[i]·v[i + k + j] for i = 0, 1, ... in turn; the
// shared loop stops where the longest lag runs out, and each lane then finishes its own last terms.
inline __attribute__((always_inline)) void sixteen_lags(const double* v, std::size_t n, std::size_t k,
                                                        double* out) noexcept {
  f64x4 acc[4] = {};
  const std::size_t shared = n > k + kLanes - 1 ? n - (k + kLanes - 1) : 0;
  for (std::size_t i = 0; i < shared; ++i) {
    const f64x4 x = f64x4{} + v[i];
    for (std::size_t q = 0; q < 4; ++q) {
      f64x4 y;
      std::memcpy(&y, v + i + k + 4 * q, sizeof y);
      acc[q] += x * y;
    }
  }
  for (std::size_t j = 0; j < kLanes; ++j) {
    double s = acc[j / 4][j % 4];
    for (std::size_t i = shared; i + k + j < n; ++i) s += v[i] * v[i + k + j];
    out[j] = s;
  }
}

void lags_plain(const double* v, std::size_t n, std::size_t k, double* out) noexcept {
  sixteen_lags(v, n, k, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void lags_avx2(const double* v, std::size_t n, std::size_t k,
                                               double* out) noexcept {
  sixteen_lags(v, n, k, out);
}
#endif

using LagsFn = void (*)(const double*, std::size_t, std::size_t, double*) noexcept;

LagsFn pick() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (cpu_has_avx2()) return lags_avx2;
#endif
  return lags_plain;
}

}  // namespace

void lag_sums(std::span<const double> v, std::size_t first, std::span<double> out) noexcept {
  static const LagsFn fn = pick();
  const std::size_t n = v.size();
  std::size_t j = 0;
  for (; j + kLanes <= out.size(); j += kLanes) fn(v.data(), n, first + j, out.data() + j);
  for (; j < out.size(); ++j) {
    double s = 0.0;
    for (std::size_t i = 0; i + first + j < n; ++i) s += v[i] * v[i + first + j];
    out[j] = s;
  }
}

}  // namespace zv::dsp
