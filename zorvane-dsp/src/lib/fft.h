// Radix-2 complex FFTs on split f32 arrays (real parts, imaginary parts), power-of-two sizes only.
//
// Two transforms with different twiddle rules live here, because their users' results are fixed to the
// bit by those rules:
// - `fft_in_place`: forward and unscaled, twiddles cos/sin(-2*pi*k/l) evaluated in f64 for the stage
//   length l and rounded to f32. `FftInPlaceTable` caches exactly those values so the fast form gives
//   the same bits as evaluating them per butterfly.
// - `Fft`: a plan with one table of n/2 twiddles at -2*pi*k/n and a bit-reversal table, forward or
//   inverse (the inverse scaled by 1/n).
// Neither allocates while transforming. Where the processor has AVX2, both run the permutation with the
// first three stages in one pass and the later stages two per pass, eight butterflies at a time, in the
// same operation order: the same bits as the scalar form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zv::dsp {

// Twiddles and bit reversal for `fft_in_place` on any power-of-two length up to `max_size()`.
class FftInPlaceTable {
 public:
  // max_n is rounded down to a power of two, at most 2^31 (0 and 1 give a table for lengths below 2 only).
  explicit FftInPlaceTable(std::size_t max_n);
  std::size_t max_size() const noexcept { return max_n_; }

 private:
  friend void fft_in_place(std::span<float> re, std::span<float> im, const FftInPlaceTable& table) noexcept;
  std::size_t max_n_ = 1;
  unsigned max_bits_ = 0;
  // Stage of length l at offset l/2 - 1: cos/sin(-2*pi*k/l) for k < l/2, contiguous so the butterflies
  // of a stage read their twiddles in order.
  std::vector<float> cos_;
  std::vector<float> sin_;
  std::vector<uint32_t> rev_;  // max_bits-bit reversal of i, for i < max_n
};

// Forward transform, twiddles evaluated per butterfly. Does nothing when the lengths differ, are below 2
// or are not a power of two.
void fft_in_place(std::span<float> re, std::span<float> im) noexcept;

// Same transform and the same bits, with the twiddles taken from `table`; a length above the table's
// size falls back to the per-butterfly form.
void fft_in_place(std::span<float> re, std::span<float> im, const FftInPlaceTable& table) noexcept;

enum class FftDirection { Forward, Inverse };

struct Fft {
  std::size_t n = 0;
  std::vector<float> cos;  // n/2 values of cos(-2*pi*k/n)
  std::vector<float> sin;
  std::vector<uint32_t> rev;  // 32 bits: half the cache footprint of the permutation
  // The same twiddles laid out per stage (span c at offset c/2 - 1, entry j = table entry j*n/c), and
  // the inverse's conjugates, so that every stage reads them contiguously.
  std::vector<float> stage_cos;
  std::vector<float> stage_sin;
  std::vector<float> stage_sin_conj;
};

// n must be a power of two up to 2^31; any other size gives a plan of size 0 whose transforms do nothing.
Fft fft_new(std::size_t n);

// In place on the first n values of re and im; does nothing when either is shorter than n.
void fft_transform(const Fft& plan, std::span<float> re, std::span<float> im, FftDirection dir) noexcept;

// re[i] = a[i]*w[i], im[i] = b[i]*w[i] for i below the window's length, then the forward transform.
// Does nothing when a, b, re or im is shorter than the window.
void fft_windowed_forward(const Fft& plan, std::span<const float> window, std::span<const float> a,
                          std::span<const float> b, std::span<float> re, std::span<float> im) noexcept;

}  // namespace zv::dsp
