/*
 * Fills a gap by solving the normal equations of the prediction error. The filter's
 * autocorrelation forms the matrix, the known samples around the gap form the right-hand side, and
 * a Cholesky solve yields the missing values. Samples are written only once the solve has
 * succeeded.
 */
#include "zorvane-dsp/src/repair/lsar.h"

#include <algorithm>
#include <cmath>

namespace zv::dsp {

bool cholesky_solve(std::span<double> a, size_t v, size_t stride, std::span<double> b) {
  // Lower factor L in the lower triangle: A = L L^T.
  for (size_t j = 0; j < v; ++j) {
    double d = a[j * stride + j];
    for (size_t k = 0; k < j; ++k) d -= a[j * stride + k] * a[j * stride + k];
    // Written as a negation so that a NaN pivot is refused too.
    if (!(d > 0.0)) return false;
    const double ljj = std::sqrt(d);
    a[j * stride + j] = ljj;
    for (size_t i = j + 1; i < v; ++i) {
      double s = a[i * stride + j];
      for (size_t k = 0; k < j; ++k) s -= a[i * stride + k] * a[j * stride + k];
      a[i * stride + j] = s / ljj;
    }
  }
  for (size_t i = 0; i < v; ++i) {  // L y = b
    double s = b[i];
    for (size_t k = 0; k < i; ++k) s -= a[i * stride + k] * b[k];
    b[i] = s / a[i * stride + i];
  }
  for (size_t i = v; i-- > 0;) {  // L^T u = y
    double s = b[i];
    for (size_t k = i + 1; k < v; ++k) s -= a[k * stride + i] * b[k];
    b[i] = s / a[i * stride + i];
  }
  return true;
}

LsarWorkspace::LsarWorkspace(size_t order, size_t max_gap)
    : max_gap_(max_gap), c_(order + 1), matrix_(max_gap * max_gap), rhs_(max_gap), z_(order + max_gap) {}

bool lsar_interpolate(std::span<float> x, size_t g0, size_t v, std::span<const double> a, LsarWorkspace& ws) {
  const size_t p = a.size() - 1;
  for (size_t l = 0; l <= p; ++l) {
    double s = 0.0;
    for (size_t j = 0; j + l <= p; ++j) s += a[j] * a[j + l];
    ws.c_[l] = s;
  }
  const double ridge = 1e-9 * ws.c_[0];
  // Rows are packed v apart, not max_gap apart, so the solver must get v as its stride. The small
  // ridge on the diagonal helps keep the pivots positive.
  for (size_t i = 0; i < v; ++i) {
    for (size_t j = 0; j < v; ++j) {
      const size_t lag = i > j ? i - j : j - i;
      ws.matrix_[i * v + j] = lag <= p ? ws.c_[lag] : 0.0;
    }
    ws.matrix_[i * v + i] += ridge;
  }
  // Prediction error of the known samples at every position whose prediction touches the gap (gap as 0).
  for (size_t t = 0; t < p + v; ++t) {
    double s = 0.0;
    for (size_t j = 0; j <= p; ++j) {
      // The index is unsigned: g0 >= p keeps it from wrapping at t = 0, j = p.
      const size_t idx = g0 + t - j;
      const bool in_gap = idx >= g0 && idx < g0 + v;
      if (!in_gap) s += a[j] * static_cast<double>(x[idx]);
    }
    ws.z_[t] = s;
  }
  // With a = {1, -0.5}, v = 1 and both neighbours at 1, z is {-0.5, 1}, the right-hand side 1 and
  // the diagonal 1.25, so the sample becomes 0.8.
  for (size_t i = 0; i < v; ++i) {
    double s = 0.0;
    for (size_t j = 0; j <= p; ++j) s += a[j] * ws.z_[i + j];
    ws.rhs_[i] = -s;
  }
  if (!cholesky_solve(ws.matrix_, v, v, ws.rhs_)) return false;
  for (size_t i = 0; i < v; ++i) x[g0 + i] = std::clamp(static_cast<float>(ws.rhs_[i]), -4.0f, 4.0f);
  return true;
}

}  // namespace zv::dsp
