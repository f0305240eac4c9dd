// Least-squares autoregressive interpolation of a gap: the missing samples are the ones that minimise the
// energy of the prediction error over the gap and the p positions after it, with the known samples fixed.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace zv::dsp {

// Solves A u = b in place for a symmetric positive definite v x v matrix stored row-major with `stride`
// (A is overwritten by its Cholesky factor, b by u). Returns false, leaving b unusable, when a pivot is not
// positive.
bool cholesky_solve(std::span<double> a, size_t v, size_t stride, std::span<double> b);

// Scratch for lsar_interpolate, sized once for a model order and a longest gap.
class LsarWorkspace {
 public:
  LsarWorkspace(size_t order, size_t max_gap);
  size_t max_gap() const { return max_gap_; }

 private:
  friend bool lsar_interpolate(std::span<float>, size_t, size_t, std::span<const double>, LsarWorkspace&);
  size_t max_gap_;
  std::vector<double> c_;       // autocorrelation of the filter, p + 1
  std::vector<double> matrix_;  // max_gap x max_gap
  std::vector<double> rhs_;     // max_gap
  std::vector<double> z_;       // p + max_gap
};

// Replaces x[g0 .. g0 + v) by the LSAR estimate under the prediction-error filter a[0 .. p], clamped to
// +-4.0. Needs g0 >= p, g0 + v + p <= x.size() and 1 <= v <= ws.max_gap(). Returns false and leaves x
// unchanged when the Cholesky solve meets a non-positive pivot.
bool lsar_interpolate(std::span<float> x, size_t g0, size_t v, std::span<const double> a, LsarWorkspace& ws);

}  // namespace zv::dsp
