/*
 * Checks Conv2D against a plain nested-loop convolution, demanding identical bits from each of its
 * compute paths. Seeded random inputs, filters and biases go through both, for shapes that mix
 * strides, padding, bias and relu. The reference therefore has to round in the same order as the
 * kernels, so its loop order and use of fma belong to what is tested. A second test covers the
 * arguments and inputs that must be refused.
 */
#include "zorvane-transcribe/src/graph/conv2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace zv::transcribe {
namespace {

Tensor random_tensor(Shape shape, std::mt19937& rng) {
  Tensor t = Tensor::zeros(std::move(shape));
  std::normal_distribution<float> d(0.0f, 1.0f);
  for (float& v : t.f) v = d(rng);
  return t;
}

// Straightforward convolution: zero padding, every output summed in filter order with std::fma.
Tensor reference(const Tensor& x, const Tensor& w, int64_t sh, int64_t sw, bool same, const Tensor* bias,
                 bool relu) {
  // Inputs are laid out batch, height, width, channels; filters are height, width, input channels,
  // output channels.
  const int64_t n = x.shape[0], h = x.shape[1], wd = x.shape[2], ci = x.shape[3];
  const int64_t kh = w.shape[0], kw = w.shape[1], co = w.shape[3];
  int64_t ho, wo, top = 0, left = 0;
  if (same) {
    ho = (h + sh - 1) / sh;
    wo = (wd + sw - 1) / sw;
    // Total padding is halved rounding down, so an odd cell falls at the bottom or right. Height
    // 5, filter 2, stride 2 gives 3 outputs and (3-1)*2+2-5 = 1 cell: top is 0 and the extra row
    // is at the bottom.
    top = std::max<int64_t>((ho - 1) * sh + kh - h, 0) / 2;
    left = std::max<int64_t>((wo - 1) * sw + kw - wd, 0) / 2;
  } else {
    // Only positions where the filter fits entirely count: width 700, filter 64, stride 32 gives
    // 636/32+1 = 20.
    ho = (h - kh) / sh + 1;
    wo = (wd - kw) / sw + 1;
  }
  Tensor out = Tensor::zeros({n, ho, wo, co});
  for (int64_t b = 0; b < n; ++b)
    for (int64_t oy = 0; oy < ho; ++oy)
      for (int64_t ox = 0; ox < wo; ++ox)
        for (int64_t o = 0; o < co; ++o) {
          float acc = 0.0f;
          for (int64_t y = 0; y < kh; ++y)
            for (int64_t xx = 0; xx < kw; ++xx)
              for (int64_t c = 0; c < ci; ++c) {
                const int64_t iy = oy * sh + y - top, ix = ox * sw + xx - left;
                const float v =
                    (iy >= 0 && iy < h && ix >= 0 && ix < wd) ? x.f[((b * h + iy) * wd + ix) * ci + c] : 0.0f;
                // fma rounds once per term, so a separate multiply and add, or another loop order,
                // could change the last bits and fail the memcmp.
                acc = std::fma(v, w.f[((y * kw + xx) * ci + c) * co + o], acc);
              }
          if (bias) acc += bias->f[o];
          // Written as a negated test so that NaN and -0.0 also become +0.0, which matters when
          // bits are compared.
          if (relu && !(acc > 0.0f)) acc = 0.0f;
          out.f[((b * ho + oy) * wo + ox) * co + o] = acc;
        }
  return out;
}

struct Case {
  Shape input, filter;
  int64_t sh, sw;
  bool same, bias, relu;
};

// Shapes like the model's layers, shrunk, plus odd sizes that reach every block tail.
const Case kCases[] = {
    {{1, 1, 700, 1}, {1, 64, 1, 36}, 1, 32, false, false, false},  // spectral filters: wide, strided
    {{1, 1, 700, 1}, {1, 64, 1, 1}, 1, 2, false, false, false},    // decimation: narrow, stride 2
    {{1, 9, 37, 8}, {3, 13, 8, 8}, 1, 1, true, true, true},        // eight channels: narrow, 4 at a time
    {{1, 9, 37, 8}, {5, 5, 8, 32}, 1, 3, true, true, true},        // wide with a column stride
    {{1, 9, 37, 1}, {7, 7, 1, 32}, 1, 3, true, true, false},
    {{1, 9, 37, 33}, {3, 3, 33, 1}, 1, 1, true, true, false},  // one output channel
    {{2, 5, 11, 3}, {2, 3, 3, 13}, 2, 2, true, true, true},    // batch, even filter, uneven channels
    {{1, 6, 50, 2}, {3, 4, 2, 3}, 2, 3, false, false, true},
    {{1, 4, 200, 8}, {3, 39, 8, 8}, 1, 1, true, true, true},  // rows of several blocks and a tail
    {{1, 5, 100, 8}, {5, 5, 8, 32}, 1, 3, true, true, true},
};

TEST(Conv2D, MatchesTheFilterOrderFmaSumBitForBit) {
  std::mt19937 rng(3);
  for (const Case& c : kCases) {
    const Tensor x = random_tensor(c.input, rng), w = random_tensor(c.filter, rng);
    // Drawn even when the case has no bias, so that flag does not shift the random values of later
    // cases.
    const Tensor b = random_tensor({c.filter[3]}, rng);
    auto conv = Conv2D::make(w, c.sh, c.sw, c.same, c.bias ? &b : nullptr, c.relu);
    ASSERT_TRUE(conv.ok()) << conv.error();
    const Tensor want = reference(x, w, c.sh, c.sw, c.same, c.bias ? &b : nullptr, c.relu);
    for (ConvPath path : {ConvPath::best, ConvPath::avx2, ConvPath::portable}) {
      Arena arena;
      auto got = conv->run(x.view(), arena, path);
      ASSERT_TRUE(got.ok()) << got.error();
      // Must stop the test on a mismatch: the memcmp below reads as many bytes from the result as
      // the reference holds.
      ASSERT_EQ(got->shape, want.shape) << shape_text(c.filter);
      // Stricter than comparing floats: +0.0 and -0.0 count as different here.
      EXPECT_EQ(std::memcmp(got->f, want.f.data(), want.f.size() * 4), 0)
          << "filter " << shape_text(c.filter)
          << (path == ConvPath::best   ? " (best path)"
              : path == ConvPath::avx2 ? " (AVX2 path)"
                                       : " (portable path)");
    }
  }
}

TEST(Conv2D, RefusesMismatchedInputs) {
  std::mt19937 rng(1);
  const Tensor w = random_tensor({3, 3, 4, 2}, rng);
  auto conv = Conv2D::make(w, 1, 1, false, nullptr, false);
  ASSERT_TRUE(conv.ok());
  Arena arena;
  EXPECT_FALSE(conv->run(random_tensor({1, 5, 5, 3}, rng).view(), arena).ok());  // channel count
  EXPECT_FALSE(conv->run(random_tensor({1, 2, 5, 4}, rng).view(), arena).ok());  // smaller than the filter
  const Tensor bias = random_tensor({3}, rng);
  // Three bias values cannot match the filter's two output channels.
  EXPECT_FALSE(Conv2D::make(w, 1, 1, true, &bias, false).ok());
  EXPECT_FALSE(Conv2D::make(w, 0, 1, true, nullptr, false).ok());
}

}  // namespace
}  // namespace zv::transcribe
