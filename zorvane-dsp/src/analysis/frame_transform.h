// Magnitude spectrum of one windowed real analysis frame, giving exactly the bits of `fft_in_place` on
// (frame × window, zeros) followed by std::hypot, but with the work a real input allows dropped:
// - the window is applied straight into bit-reversed order (no separate permutation, no zeroed array);
// - the first two stages, whose imaginary inputs are all zero, skip the products with those zeros;
// - the last stage computes only the bins that are asked for (at most 0..n/2);
// - the stages between run on the same per-stage twiddles and in the same operation order, vectorised
//   with AVX-512 or AVX2 where the processor has them (element-wise arithmetic: same bits as the scalar
//   form at every width); for a square size (1024, 4096) the first three stages run on the permuted
//   values before they are stored, and the magnitudes are taken as the last stage computes its bins;
// - the magnitude is glibc's hypotf formula for finite operands, (float)sqrt(x·x + y·y) in double.
// Dropping a product with an exact zero can only change the sign of a zero result, which no later
// operation turns into a different non-zero value and which a magnitude does not show. That holds while
// no value is infinite or NaN, so frames holding a value beyond kExactLimit are left to the caller's
// general transform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorvane-dsp/src/analysis/vector_path.h"

namespace zv::dsp {

class FrameTransform {
 public:
  // Windowed values at most this large in magnitude keep every intermediate of a 4096-point transform
  // finite (growth at most n·√2).
  static constexpr float kExactLimit = 1e30f;

  // An empty transform: every frame is left to the caller.
  FrameTransform() = default;
  // n = window.size(): a power of two, 16 or more.
  explicit FrameTransform(std::span<const float> window);
  std::size_t size() const noexcept { return n_; }

  // x: n values; re and im: n values of scratch. Leaves |X_k| for k = 0..n/2 of the windowed frame in re
  // and answers true; answers false, with re and im holding nothing of use, when a frame value is NaN
  // or beyond kExactLimit (the window is at most 1, so then no windowed value is).
  bool magnitudes(const float* x, float* re, float* im, VectorPath path = VectorPath::best) const noexcept;
  // The same for the bins first..last only (last clamped to n/2); re holds nothing of use elsewhere.
  bool magnitudes(const float* x, float* re, float* im, std::size_t first, std::size_t last,
                  VectorPath path = VectorPath::best) const noexcept;

 private:
  std::size_t n_ = 0;
  std::vector<std::uint32_t> rev_;    // log2(n)-bit reversal of i
  std::vector<float> window_at_rev_;  // window[rev(i)]
  std::vector<float> window_;
  // For n = N·N: the (log2 N)-bit reversal of each row index, as a row index (empty for other n).
  std::vector<std::uint32_t> rev_row_;
  // Stage of length l at offset l/2 - 1: cos/sin(-2·pi·k/l) in f64 rounded to f32, for k < l/2.
  std::vector<float> cos_;
  std::vector<float> sin_;
};

}  // namespace zv::dsp
