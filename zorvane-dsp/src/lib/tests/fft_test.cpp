/*
 * Checks two FFT interfaces, one working from an optional twiddle table and one from a prepared
 * plan, against references computed here. Where the reference does the same float operations,
 * results must agree bit for bit; where it is a double-precision sum or a mathematical identity, a
 * tolerance applies. Inputs come from seeded noise, so a failing length can be run again with the
 * same data.
 */
#include "zorvane-dsp/src/lib/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace zv::dsp {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Compares bytes, not values: -0 differs from +0, and NaNs with the same pattern match. The empty
// case returns early because data() may be null there, which memcmp must not be given.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Direct O(n^2) forward DFT in f64, the yardstick for both transforms.
void dft(const std::vector<float>& re, const std::vector<float>& im, std::vector<double>& ore,
         std::vector<double>& oim) {
  const std::size_t n = re.size();
  ore.assign(n, 0.0);
  oim.assign(n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t m = 0; m < n; ++m) {
      // The twiddle repeats every n steps, so reducing k * m first keeps the angle below one turn
      // and the cosine accurate. For n = 64 and k = m = 63, 3969 becomes 1.
      const double a = -2.0 * std::numbers::pi * static_cast<double>((k * m) % n) / static_cast<double>(n);
      ore[k] += re[m] * std::cos(a) - im[m] * std::sin(a);
      oim[k] += re[m] * std::sin(a) + im[m] * std::cos(a);
    }
  }
}

TEST(FftInPlace, CachedTwiddlesGiveTheSameBitsAsPerButterflyTwiddles) {
  // One table at the largest size serves every smaller length, so check lengths below it too.
  const FftInPlaceTable table(16384);
  for (std::size_t n = 2; n <= 16384; n *= 2) {
    auto re = noise(n, static_cast<unsigned>(n));
    auto im = noise(n, static_cast<unsigned>(n) + 1);
    // The transform overwrites its arrays, so the reference needs its own copies, taken before
    // either call.
    auto re_ref = re, im_ref = im;
    fft_in_place(re_ref, im_ref);
    fft_in_place(re, im, table);
    EXPECT_TRUE(same_bits(re, re_ref)) << "n=" << n;
    EXPECT_TRUE(same_bits(im, im_ref)) << "n=" << n;
  }
}

TEST(FftInPlace, MatchesDirectTransform) {
  const FftInPlaceTable table(64);
  for (std::size_t n : {2u, 4u, 8u, 64u}) {
    auto re = noise(n, 7), im = noise(n, 8);
    std::vector<double> ere, eim;
    dft(re, im, ere, eim);
    fft_in_place(re, im, table);
    for (std::size_t k = 0; k < n; ++k) {
      // A bin sums n terms, so the allowed error grows with n: 2e-5 at length 2, 6.4e-4 at length
      // 64.
      EXPECT_NEAR(re[k], ere[k], 1e-5 * static_cast<double>(n)) << n << " bin " << k;
      EXPECT_NEAR(im[k], eim[k], 1e-5 * static_cast<double>(n)) << n << " bin " << k;
    }
  }
}

TEST(FftInPlace, ImpulseGivesAllOnesAndBadLengthsAreLeftAlone) {
  std::vector<float> re(1024, 0.0f), im(1024, 0.0f);
  re[0] = 1.0f;
  fft_in_place(re, im, FftInPlaceTable(1024));
  // The one non-zero sample sits at index 0, where the twiddle is exactly 1 for every bin, so
  // equality needs no tolerance.
  for (std::size_t k = 0; k < re.size(); ++k) {
    ASSERT_EQ(re[k], 1.0f);
    ASSERT_EQ(im[k], 0.0f);
  }
  // Zero, one and two lengths that are not powers of two must come back with their bits unchanged.
  for (std::size_t n : {0u, 1u, 3u, 6u}) {
    auto r = noise(n, 3), i = noise(n, 4);
    const auto r0 = r, i0 = i;
    fft_in_place(r, i);
    EXPECT_TRUE(same_bits(r, r0) && same_bits(i, i0)) << n;
  }
  std::vector<float> a(8, 1.0f), b(4, 1.0f);  // mismatched lengths
  fft_in_place(a, b);
  // Eight ones would transform to an 8 followed by zeros, so seeing the ones again shows that
  // nothing ran.
  EXPECT_EQ(a, std::vector<float>(8, 1.0f));
}

TEST(FftInPlace, LengthAboveTheTableFallsBackToTheSameResult) {
  auto re = noise(256, 11), im = noise(256, 12);
  auto re_ref = re, im_ref = im;
  fft_in_place(re_ref, im_ref);
  // The table covers 64 points and the data has 256, so this call must give what the call without
  // a table gives.
  fft_in_place(re, im, FftInPlaceTable(64));
  EXPECT_TRUE(same_bits(re, re_ref) && same_bits(im, im_ref));
}

// The transform exactly as defined, one butterfly at a time from the plan's n/2 twiddles: the fast
// forms must give these bits.
void defined_transform(const Fft& plan, std::vector<float>& re, std::vector<float>& im, bool inverse) {
  const std::size_t n = plan.n;
  for (std::size_t i = 0; i < n; ++i) {
    // Swapping only when i is the smaller index handles each pair once. With n = 8, items 1 and 4
    // swap at i = 1; swapping again at i = 4 would undo it.
    if (i < plan.rev[i]) {
      std::swap(re[i], re[plan.rev[i]]);
      std::swap(im[i], im[plan.rev[i]]);
    }
  }
  // Each pass joins pairs of c/2-point results into c-point ones. The plan holds twiddles for n
  // points, so a pass steps through them by n / c: for n = 8 and c = 4 it uses entries 0 and 2.
  for (std::size_t c = 2; c <= n; c *= 2) {
    for (std::size_t g = 0; g < n; g += c) {
      for (std::size_t j = 0; j < c / 2; ++j) {
        // The inverse uses the conjugate twiddle, which only flips the sign of the sine.
        const float wr = plan.cos[j * (n / c)], wi = inverse ? -plan.sin[j * (n / c)] : plan.sin[j * (n / c)];
        const std::size_t a = g + j, b = g + j + c / 2;
        const float tr = wr * re[b] - wi * im[b];
        const float ti = wr * im[b] + wi * re[b];
        // The b outputs are written first because they need the old a values, which the next two
        // lines replace.
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] = re[a] + tr;
        im[a] = im[a] + ti;
      }
    }
  }
  if (inverse) {
    // n is a power of two here, so its reciprocal is an exact float.
    const float scale = 1.0f / static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i) {
      re[i] *= scale;
      im[i] *= scale;
    }
  }
}

TEST(Fft, SameBitsAsTheDefinedTransform) {
  for (std::size_t n = 1; n <= 32768; n *= 2) {
    const Fft plan = fft_new(n);
    // Noise, then signed zeros, tiny and huge values, where a reordered or fused operation shows first.
    auto re = noise(n, static_cast<unsigned>(3 * n)), im = noise(n, static_cast<unsigned>(3 * n + 1));
    const float odd[] = {0.0f, -0.0f, 1e-40f, -3e38f, 1e30f, 0.1f};
    // Every third real value is replaced, cycling through the list. The imaginary part starts at
    // index 1 with the second entry, -0, so the two patterns are out of step.
    for (std::size_t i = 0; i < n; i += 3) re[i] = odd[(i / 3) % 6];
    for (std::size_t i = 1; i < n; i += 5) im[i] = odd[(i / 5 + 1) % 6];
    for (const bool inverse : {false, true}) {
      // Both directions start from the same input, hence fresh copies on each turn.
      auto r = re, i = im, r_ref = re, i_ref = im;
      fft_transform(plan, r, i, inverse ? FftDirection::Inverse : FftDirection::Forward);
      defined_transform(plan, r_ref, i_ref, inverse);
      EXPECT_TRUE(same_bits(r, r_ref) && same_bits(i, i_ref)) << "n=" << n << " inverse=" << inverse;
    }
  }
}

TEST(Fft, ImpulseCosineAndRoundTrip) {
  for (std::size_t n : {2048u, 4096u, 8192u, 16384u}) {
    const Fft plan = fft_new(n);
    std::vector<float> re(n, 0.0f), im(n, 0.0f);
    re[0] = 1.0f;
    fft_transform(plan, re, im, FftDirection::Forward);
    for (std::size_t k = 0; k < n; ++k) {
      ASSERT_EQ(re[k], 1.0f) << n;
      ASSERT_EQ(im[k], 0.0f) << n;
    }

    // A cosine with a whole number of cycles splits evenly between bin 37 and its mirror. For n =
    // 2048 that is 1024 in bins 37 and 2011, and close to zero in the neighbouring bin 38.
    const std::size_t k0 = 37;
    for (std::size_t i = 0; i < n; ++i) {
      re[i] = static_cast<float>(std::cos(2.0 * std::numbers::pi * double(k0 * i) / double(n)));
      im[i] = 0.0f;
    }
    fft_transform(plan, re, im, FftDirection::Forward);
    EXPECT_NEAR(re[k0], n / 2.0, 1e-3 * n);
    EXPECT_NEAR(re[n - k0], n / 2.0, 1e-3 * n);
    EXPECT_NEAR(re[k0 + 1], 0.0, 1e-3 * n);

    const auto a = noise(n, 21), b = noise(n, 22);
    re = a;
    im = b;
    fft_transform(plan, re, im, FftDirection::Forward);
    // The round trip returns the input only if the 1/n scale is applied exactly once, in the
    // inverse.
    fft_transform(plan, re, im, FftDirection::Inverse);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_NEAR(re[i], a[i], 1e-6) << n << " at " << i;
      ASSERT_NEAR(im[i], b[i], 1e-6) << n << " at " << i;
    }
  }
}

TEST(Fft, MatchesDirectTransformAndTinySizes) {
  for (std::size_t n : {2u, 8u, 32u}) {
    const Fft plan = fft_new(n);
    auto re = noise(n, 5), im = noise(n, 6);
    std::vector<double> ere, eim;
    dft(re, im, ere, eim);
    fft_transform(plan, re, im, FftDirection::Forward);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_NEAR(re[k], ere[k], 1e-5 * n);
      EXPECT_NEAR(im[k], eim[k], 1e-5 * n);
    }
  }
  // One point is its own transform and the scale is 1, so both values must survive exactly.
  const Fft one = fft_new(1);
  std::vector<float> re{0.25f}, im{-3.0f};
  fft_transform(one, re, im, FftDirection::Forward);
  fft_transform(one, re, im, FftDirection::Inverse);
  EXPECT_EQ(re[0], 0.25f);
  EXPECT_EQ(im[0], -3.0f);
  // Arrays shorter than the plan are left alone.
  const Fft four = fft_new(4);
  std::vector<float> s{1.0f, 2.0f}, t{0.0f, 0.0f};
  fft_transform(four, s, t, FftDirection::Forward);
  EXPECT_EQ(s, (std::vector<float>{1.0f, 2.0f}));
}

// One complex transform carries two real signals, and their summed power must be recoverable from
// it. The reference windows and transforms each signal alone with a zero imaginary part.
TEST(Fft, TwoRealSignalsSplitFromOneTransform) {
  const std::size_t n = 2048;
  const Fft plan = fft_new(n);
  std::vector<float> w(n);
  for (std::size_t i = 0; i < n; ++i)
    w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n)));
  const auto a = noise(n, 31), b = noise(n, 32);
  std::vector<float> re(n), im(n);
  fft_windowed_forward(plan, w, a, b, re, im);

  auto transform_alone = [&](const std::vector<float>& x) {
    std::vector<float> r(n), i(n, 0.0f);
    for (std::size_t k = 0; k < n; ++k) r[k] = x[k] * w[k];
    fft_transform(plan, r, i, FftDirection::Forward);
    std::vector<double> p(n);
    for (std::size_t k = 0; k < n; ++k) p[k] = double(r[k]) * r[k] + double(i[k]) * i[k];
    return p;
  };
  const auto pa = transform_alone(a), pb = transform_alone(b);
  for (std::size_t k = 0; k < n; ++k) {
    // The mirror of bin 0 is bin 0 itself; without the modulo, k = 0 would read one past the end.
    const std::size_t j = (n - k) % n;
    // The cross terms between the two signals have opposite signs in bins k and n - k, so
    // averaging the two powers cancels them and leaves the sum of the separate powers.
    const double z =
        (double(re[k]) * re[k] + double(im[k]) * im[k] + double(re[j]) * re[j] + double(im[j]) * im[j]) / 2.0;
    // The 1 in the bound keeps an absolute margin for bins whose power is near zero.
    ASSERT_NEAR(z, pa[k] + pb[k], 1e-3 * (1.0 + pa[k] + pb[k])) << k;
  }
}

}  // namespace
}  // namespace zv::dsp
