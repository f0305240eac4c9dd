#include "zorvane-audio/src/render/pcm16_dither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "zorvane-audio/src/render/pcm16_dither_paths.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-dsp/src/lib/fft.h"

namespace zv::audio {
namespace {

std::vector<int16_t> encode_block(std::span<const float> xs, uint32_t& s) {
  std::vector<uint8_t> bytes(2 * xs.size());
  pcm16_dither_encode(xs, s, bytes.data());
  std::vector<int16_t> out(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i)
    out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

std::vector<int16_t> encode_one_by_one(std::span<const float> xs, uint32_t& s) {
  std::vector<int16_t> out;
  for (const float x : xs) out.push_back(pcm16_dither_sample(x, s));
  return out;
}

// A sine over the whole range with the values that take other paths planted in it: NaN, infinities, full
// scale and beyond, silence, and levels a half step apart.
std::vector<float> edge_signal(std::size_t n) {
  std::vector<float> xs(n);
  for (std::size_t i = 0; i < n; ++i) xs[i] = 1.3f * std::sin(0.0137f * static_cast<float>(i));
  const float planted[] = {std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           1.0f,
                           -1.0f,
                           2.0f,
                           0.0f,
                           -0.0f,
                           0.5f / 32767.0f,
                           -1.5f / 32767.0f,
                           32766.5f / 32767.0f};
  for (std::size_t i = 0; i < n; i += 7) xs[i] = planted[(i / 7) % std::size(planted)];
  return xs;
}

std::vector<int16_t> encode_on(Pcm16DitherPath path, std::span<const float> xs, uint32_t& s) {
  std::vector<uint8_t> bytes(2 * xs.size());
  if (!pcm16_dither_encode_on(path, xs, s, bytes.data())) return {};
  std::vector<int16_t> out(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i)
    out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

TEST(Pcm16Dither, EveryPathGivesTheBitsOfTheSampleFormula) {
  for (const auto path : {Pcm16DitherPath::Scalar, Pcm16DitherPath::Avx2, Pcm16DitherPath::Avx512}) {
    uint32_t probe = kDitherSeed;
    if (!pcm16_dither_encode_on(path, {}, probe, nullptr)) {
      std::cout << "path " << static_cast<int>(path) << " not on this processor\n";
      continue;
    }
    for (const std::size_t n : {0u, 1u, 15u, 2047u, 2048u, 2049u, 4101u, 65536u + 999u}) {
      for (const uint32_t seed : {kDitherSeed, 1u, 0x80000000u, 0xFFFFFFFFu}) {
        const std::vector<float> xs = edge_signal(n);
        uint32_t s1 = seed, s2 = seed;
        EXPECT_EQ(encode_on(path, xs, s1), encode_one_by_one(xs, s2))
            << n << " samples from " << seed << " on path " << static_cast<int>(path);
        EXPECT_EQ(s1, s2) << n << " samples from " << seed << " on path " << static_cast<int>(path);
      }
    }
  }
  // The state carries from one call to the next, whatever the lengths.
  const std::vector<float> xs = edge_signal(20000);
  uint32_t whole = kDitherSeed, parts = kDitherSeed;
  const std::vector<int16_t> expected = encode_block(xs, whole);
  std::vector<int16_t> got;
  for (std::size_t at = 0, len = 3; at < xs.size(); at += len, len = len * 3 + 1) {
    const auto part = encode_block(std::span(xs).subspan(at, std::min(len, xs.size() - at)), parts);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(parts, whole);
}

TEST(Pcm16Dither, RoundingIsHalfAwayFromZeroOnEveryFloatThatMatters) {
  // Every float from 0.25 to 2.5 (the first halves, the value just below a half, the binade edges), some
  // tiny ones, then each half and its neighbours up to the 16-bit limits; both signs.
  std::vector<float> wrong;
  auto check = [&](float y) {
    for (const float v : {y, -y})
      if (pcm16_round(v) != static_cast<int32_t>(std::round(v)) && wrong.size() < 10) wrong.push_back(v);
  };
  for (float y = 0.25f; y <= 2.5f; y = std::nextafter(y, 3.0f)) check(y);
  for (const float y : {0.0f, std::numeric_limits<float>::denorm_min(), 1e-30f, 0.1f}) check(y);
  for (int k = 2; k <= 32768; ++k) {
    const auto whole = static_cast<float>(k);
    const float half = whole + 0.5f;
    for (const float y :
         {std::nextafter(half, 0.0f), half, std::nextafter(half, 1e9f), whole, std::nextafter(whole, 0.0f)})
      check(y);
  }
  EXPECT_TRUE(wrong.empty()) << "first wrong: " << (wrong.empty() ? 0.0f : wrong[0]);
}

// The error of each sample against x x 32767 (exact), over a whole buffer.
std::vector<double> errors(const std::vector<float>& xs) {
  uint32_t s = kDitherSeed;
  const auto v = encode_block(xs, s);
  std::vector<double> e(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) e[i] = v[i] - static_cast<double>(xs[i]) * 32767.0;
  return e;
}

TEST(Pcm16Dither, ErrorStaysWithinOneAndAHalfSteps) {
  // Dither in [-1, 1) plus rounding by at most a half: no sample is further than 1.5 steps away, and
  // some come close to it (plain rounding alone would stay within a half).
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  std::vector<float> xs(1 << 18);
  for (float& x : xs) x = level(rng);
  double worst = 0.0;
  for (const double e : errors(xs)) worst = std::max(worst, std::fabs(e));
  EXPECT_LE(worst, 1.5 + 1e-3);
  EXPECT_GT(worst, 1.4);
}

TEST(Pcm16Dither, ErrorIsTriangularWhateverTheLevel) {
  // Triangular dither of +-1 step makes the error's mean 0 and its variance 1/4 step^2 at every level;
  // without it (or with a rectangular one) the variance moves with the level, from 0 on a whole step.
  for (const double lsb : {0.0, 0.25, 0.5, 0.77, 1000.5, -12345.3}) {
    const std::vector<float> xs(1 << 17, static_cast<float>(lsb / 32767.0));
    const auto e = errors(xs);
    double mean = 0.0, square = 0.0;
    for (const double x : e) mean += x;
    mean /= static_cast<double>(e.size());
    for (const double x : e) square += (x - mean) * (x - mean);
    const double variance = square / static_cast<double>(e.size());
    EXPECT_NEAR(mean, 0.0, 0.01) << lsb;
    EXPECT_NEAR(variance, 0.25, 0.01) << lsb;
  }
  // At silence: +-1 each an eighth of the time (the triangle's tails past a half), 0 otherwise.
  const std::vector<float> zeros(1 << 17, 0.0f);
  uint32_t s = kDitherSeed;
  double ones = 0.0, minus = 0.0;
  for (const int16_t v : encode_block(zeros, s)) {
    ASSERT_LE(std::abs(v), 1);
    ones += v == 1;
    minus += v == -1;
  }
  EXPECT_NEAR(ones / zeros.size(), 0.125, 0.005);
  EXPECT_NEAR(minus / zeros.size(), 0.125, 0.005);
}

TEST(Pcm16Dither, NoiseIsWhiteAndIndependentOfTheSignal) {
  constexpr std::size_t kN = 1 << 16;
  std::vector<float> xs(kN);
  for (std::size_t i = 0; i < kN; ++i)
    xs[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 / 48000.0 * i));
  const auto e = errors(xs);

  // The same power in every sixteenth of the spectrum (each band holds 2048 bins: about 2 % spread).
  std::vector<float> re(e.begin(), e.end()), im(kN, 0.0f);
  dsp::fft_in_place(re, im);
  constexpr std::size_t kBands = 16, kPerBand = kN / 2 / kBands;
  std::vector<double> band(kBands, 0.0);
  for (std::size_t k = 1; k < kN / 2; ++k)
    band[k / kPerBand] += static_cast<double>(re[k]) * re[k] + static_cast<double>(im[k]) * im[k];
  double mean = 0.0;
  for (const double b : band) mean += b / kBands;
  for (std::size_t b = 0; b < kBands; ++b) EXPECT_NEAR(band[b] / mean, 1.0, 0.1) << "band " << b;
  // White at the expected level: the total noise power is 1/4 step^2 per sample (Parseval).
  EXPECT_NEAR(2.0 * kBands * mean / (static_cast<double>(kN) * kN), 0.25, 0.01);

  // No trace of the sine in the error.
  double ex = 0.0, ee = 0.0, xx = 0.0;
  for (std::size_t i = 0; i < kN; ++i) {
    ex += e[i] * xs[i];
    ee += e[i] * e[i];
    xx += static_cast<double>(xs[i]) * xs[i];
  }
  EXPECT_LT(std::fabs(ex) / std::sqrt(ee * xx), 0.01);
}

}  // namespace
}  // namespace zv::audio
