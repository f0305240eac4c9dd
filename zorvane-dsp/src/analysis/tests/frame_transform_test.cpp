#include "zorvane-dsp/src/analysis/frame_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "zorvane-dsp/src/analysis/feature_analyzer.h"
#include "zorvane-dsp/src/analysis/onset_log.h"
#include "zorvane-dsp/src/lib/fft.h"

namespace zv::dsp {
namespace {

// The magnitudes as the analyzer's frame transform is defined: window, transform with twiddles evaluated
// per butterfly, hypot.
std::vector<float> reference(const std::vector<float>& x, const std::vector<float>& w) {
  const size_t n = x.size();
  std::vector<float> re(n), im(n, 0.0f);
  for (size_t i = 0; i < n; ++i) re[i] = x[i] * w[i];
  fft_in_place(std::span(re), std::span(im));
  std::vector<float> m(n / 2 + 1);
  for (size_t k = 0; k <= n / 2; ++k) m[k] = std::hypot(re[k], im[k]);
  return m;
}

std::vector<float> hann(size_t n) {
  std::vector<float> w(n);
  for (size_t i = 0; i < n; ++i)
    w[i] = static_cast<float>(0.5 -
                              0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
  return w;
}

// An empty vector's data() may be null, which memcmp must not be given even for no bytes.
bool same_bits(const float* a, const float* b, size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0;
}

// Every path the processor has; the others fall back to narrower ones and are compared all the same.
constexpr VectorPath kPaths[] = {VectorPath::best, VectorPath::avx2, VectorPath::portable};

TEST(FrameTransform, SameBitsAsTheDefinedTransform) {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  for (size_t n : {16u, 32u, 64u, 256u, 1024u, 2048u, 4096u}) {
    const std::vector<float> w = hann(n);
    const FrameTransform ft(w);
    // Noise at three levels (tiny values reach subnormal products), a sine, silence, and values near the
    // limit of the exact path.
    for (int signal = 0; signal < 6; ++signal) {
      std::vector<float> x(n);
      for (size_t i = 0; i < n; ++i) {
        switch (signal) {
          case 0:
            x[i] = noise(rng);
            break;
          case 1:
            x[i] = noise(rng) * 1e-40f;
            break;
          case 2:
            x[i] = noise(rng) * 1e29f;
            break;
          case 3:
            x[i] = static_cast<float>(std::sin(0.37 * static_cast<double>(i)));
            break;
          case 4:
            x[i] = 0.0f;
            break;
          default:
            x[i] = (i % 3 == 0) ? -0.0f : 1.0f;
            break;
        }
      }
      const std::vector<float> want = reference(x, w);
      for (const VectorPath path : kPaths) {
        const int p = static_cast<int>(path);
        std::vector<float> re(n), im(n);
        ASSERT_TRUE(ft.magnitudes(x.data(), re.data(), im.data(), path)) << n << " " << signal << " " << p;
        EXPECT_TRUE(same_bits(re.data(), want.data(), n / 2 + 1)) << n << " " << signal << " path " << p;
        // Some bins only: a run inside, the top bin alone, a run up to it, runs shorter than a register,
        // the chroma frame's bins.
        struct Range {
          size_t first, last;
        };
        for (const Range r : {Range{3, n / 4 + 5}, Range{n / 2, n / 2}, Range{n / 8, n / 2}, Range{1, 2},
                              Range{0, 0}, Range{5, 12}, Range{21, 782}}) {
          if (r.last > n / 2) continue;
          std::fill(re.begin(), re.end(), -1.0f);
          ASSERT_TRUE(ft.magnitudes(x.data(), re.data(), im.data(), r.first, r.last, path));
          EXPECT_TRUE(same_bits(re.data() + r.first, want.data() + r.first, r.last - r.first + 1))
              << n << " " << signal << " path " << p << " bins " << r.first << ".." << r.last;
        }
      }
    }
  }
}

TEST(FrameTransform, LeavesNonFiniteAndHugeFramesToTheGeneralTransform) {
  // The first, a middle and the last value: each is checked in a different lane of a different load.
  for (size_t n : {64u, 1024u, 4096u}) {
    const FrameTransform ft(hann(n));
    std::vector<float> re(n), im(n);
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 2e30f}) {
      for (size_t at : {size_t{0}, n / 2 + 5, n - 1}) {
        std::vector<float> x(n, 0.25f);
        x[at] = bad;
        for (const VectorPath path : kPaths)
          EXPECT_FALSE(ft.magnitudes(x.data(), re.data(), im.data(), path))
              << n << " " << bad << " at " << at << " path " << static_cast<int>(path);
      }
    }
  }
  std::vector<float> re(16), im(16);
  EXPECT_FALSE(FrameTransform().magnitudes(re.data(), re.data(), im.data()));
}

TEST(FrameTransform, AnalyzerFramesMatchTheDefinedTransformEvenWhenNotFinite) {
  // A frame holding an infinity goes through the general transform; the neighbouring frames do not.
  FeatureAnalyzer a = feature_analyzer_new(11025, 1);
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<float> s(8192);
  for (float& v : s) v = noise(rng);
  s[3000] = std::numeric_limits<float>::infinity();
  a.buffer = s;
  for (size_t start : {0u, 2048u, 4096u}) {
    for (size_t len : {kOnsetFrame, kChromaFrame}) {
      if (start + len > s.size()) continue;
      analysis_frame_fft(a, start, len);
      const std::vector<float> x(s.begin() + static_cast<std::ptrdiff_t>(start),
                                 s.begin() + static_cast<std::ptrdiff_t>(start + len));
      const std::vector<float> want =
          reference(x, len == kOnsetFrame ? a.tables->short_window : a.tables->long_window);
      size_t differ = 0;
      for (size_t k = 0; k <= len / 2; ++k)
        if (!(std::isnan(a.re[k]) && std::isnan(want[k])) && a.re[k] != want[k]) ++differ;
      EXPECT_EQ(differ, 0u) << start << " " << len;
    }
  }
}

TEST(OnsetLog, CorrectlyRoundedAndTheLibraryOutsideTheFastRange) {
  // Zero, subnormal and tiny magnitudes, a wide spread, and values left to the library (infinite, NaN,
  // an argument that overflows), in pairs and in a ragged tail.
  std::vector<float> m = {0.0f, 1e-45f, 1e-12f, 0.01f, 1.0f, 2048.0f, 3.3e36f, 1e38f};
  m.push_back(std::numeric_limits<float>::infinity());
  m.push_back(std::numeric_limits<float>::quiet_NaN());
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> e(-30.0f, 25.0f);
  for (int i = 0; i < 100001; ++i) m.push_back(std::exp2(e(rng)));
  std::vector<float> got(m.size());
  onset_log(m.data(), got.data(), m.size());
  size_t off = 0;
  for (size_t j = 0; j < m.size(); ++j) {
    const float x = 1.0f + 100.0f * m[j];
    if (!std::isfinite(x)) {
      const float want = std::log(x);
      if (std::memcmp(&want, &got[j], sizeof want) != 0) ++off;
      continue;
    }
    // Within half a unit of the double logarithm: the correctly rounded float short of near-ties.
    const double exact = std::log(static_cast<double>(x));
    const double unit = exact == 0.0 ? 0.0 : std::ldexp(1.0, std::ilogb(exact) - 23);
    if (std::fabs(static_cast<double>(got[j]) - exact) > unit * (0.5 + 1e-6)) ++off;
  }
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(got[0], 0.0f);
  // The values in the fast range alone, as a frame's magnitudes are: the same bits as among the others.
  const size_t from = 10;
  std::vector<float> alone(m.size() - from);
  onset_log(m.data() + from, alone.data(), alone.size());
  EXPECT_TRUE(same_bits(alone.data(), got.data() + from, alone.size()));
}

TEST(OnsetLog, FluxIsTheSumOfTheRisesInBinOrder) {
  // Rises spread over nine orders of magnitude (so that any other order of the additions rounds
  // differently), falls, equal values, NaN and infinite magnitudes in every other frame, and lengths around
  // the eight, sixteen and thirty-two bins taken at a time and past the 1024 whose rises are collected at a
  // time; the sum is compared to the bit with the plain loop over onset_log, over several frames (an order
  // that differs changes about every other sum of 513 such rises), on every path.
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  int trial = 0;
  for (size_t n : {0u,   1u,   7u,   8u,   9u,   16u,  17u,  31u,  32u,   33u,   48u,
                   513u, 513u, 513u, 513u, 513u, 513u, 513u, 513u, 1025u, 1100u, 2100u}) {
    ++trial;
    std::vector<float> m(n), cur(n), prev(n);
    for (size_t j = 0; j < n; ++j) m[j] = j % 11 == 3 ? 0.0f : std::exp2(unit(rng) * 24.0f - 12.0f);
    if (n > 8 && trial % 2 == 1) m[8] = std::numeric_limits<float>::quiet_NaN();
    if (n > 1 && trial % 2 == 1) m[1] = std::numeric_limits<float>::infinity();
    onset_log(m.data(), cur.data(), n);
    for (size_t j = 0; j < n; ++j) {
      const float rise = std::pow(10.0f, unit(rng) * 9.0f - 7.0f);
      prev[j] = j % 5 == 0 ? cur[j] : j % 7 == 0 ? cur[j] + rise : cur[j] - rise;
    }
    float want = 0.0f;
    for (size_t j = 0; j < n; ++j) want += std::fmax(cur[j] - prev[j], 0.0f);
    for (const VectorPath path : kPaths) {
      std::vector<float> p = prev;
      const float got = onset_log_flux(m.data(), p.data(), n, path);
      EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
          << n << " path " << static_cast<int>(path) << ": " << got << " vs " << want;
      EXPECT_TRUE(same_bits(p.data(), cur.data(), n)) << n << " path " << static_cast<int>(path);
    }
  }
}

}  // namespace
}  // namespace zv::dsp
