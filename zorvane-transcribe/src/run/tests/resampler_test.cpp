/*
 * Checks the resampler's arithmetic on small inputs worked by hand, and on a longer signal
 * compared with a direct computation of the weighted mean. Output accumulates across pushes
 * because these tests do not clear it, so each expectation covers the whole stream so far.
 */
#include "zorvane-transcribe/src/run/resampler.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zv::transcribe {
namespace {

TranscribeResampler make(uint32_t rate, size_t channels) {
  auto r = transcribe_resampler_new(rate, channels);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

TEST(TranscribeResampler, RefusesAZeroRateOrChannelCount) {
  // Each pair has one zero and one valid value, so each check is exercised alone.
  for (const auto& [rate, channels] : {std::pair{0u, size_t(2)}, std::pair{44100u, size_t(0)}}) {
    auto r = transcribe_resampler_new(rate, channels);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, TranscribeError::Kind::failed);
    EXPECT_FALSE(r.error().message.empty());
  }
}

TEST(TranscribeResampler, ModelRatePassesThroughAndChannelsAreAveraged) {
  auto r = make(22050, 2);
  // Three stereo frames: (1 + 0) / 2 = 0.5, (0.5 + 0.25) / 2 = 0.375 and (-1 - 0.5) / 2 = -0.75.
  // These values are exact in binary, so equality is compared without a tolerance.
  transcribe_resampler(r, std::vector<float>{1.0f, 0.0f, 0.5f, 0.25f, -1.0f, -0.5f});
  EXPECT_EQ(r.output(), (std::vector<float>{0.5f, 0.375f, -0.75f}));
  auto mono = make(22050, 1);
  const std::vector<float> x{0.1f, -0.2f, 0.3f, 0.7f};
  transcribe_resampler(mono, x);
  EXPECT_EQ(mono.output(), x);
}

TEST(TranscribeResampler, TwiceTheRateGivesPairMeans) {
  auto r = make(44100, 1);
  transcribe_resampler(r, std::vector<float>{1.0f, 3.0f, -2.0f, 0.0f, 5.0f});
  // The fifth sample waits for its partner; there is no flush.
  EXPECT_EQ(r.output(), (std::vector<float>{2.0f, -1.0f}));
}

TEST(TranscribeResampler, OtherRatesWeightTheStraddlingSample) {
  const uint32_t rate = 48000;
  const double step = rate / 22050.0;
  std::vector<float> x(2000);
  // The frequency rises along the signal, so a misplaced or wrongly weighted interval changes the
  // result.
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(0.01 * i * i));
  auto r = make(rate, 1);
  // Blocks of uneven sizes give the same output as one push.
  for (size_t at = 0; at < x.size();) {
    // Lengths run 1, 8, 64, 27 and so on, so block edges fall at varied places within the output
    // intervals.
    const size_t len = std::min<size_t>(x.size() - at, 1 + (at * 7) % 97);
    transcribe_resampler(r, std::span<const float>(x).subspan(at, len));
    at += len;
  }
  // 2000 / 2.1769 is 918.75, so 918 outputs are complete and the last partial interval gives none.
  const size_t expected_count = static_cast<size_t>(std::floor(x.size() / step));
  ASSERT_EQ(r.output().size(), expected_count);
  for (size_t k = 0; k < expected_count; ++k) {
    // Output k is the mean of the input over [k × step, (k + 1) × step), weighted by overlap.
    const double lo = k * step, hi = (k + 1) * step;
    double sum = 0, weight = 0;
    for (size_t i = static_cast<size_t>(lo); i < x.size() && i < hi; ++i) {
      const double w = std::min<double>(hi, i + 1) - std::max<double>(lo, i);
      sum += x[i] * w;
      weight += w;
    }
    EXPECT_NEAR(r.output()[k], sum / weight, 1e-6) << k;
  }
}

TEST(TranscribeResampler, PartialFramesAreDroppedNotCarried) {
  auto r = make(22050, 2);
  transcribe_resampler(r, std::vector<float>{1.0f, 3.0f, 7.0f});  // the 7 is lost
  transcribe_resampler(r, std::vector<float>{0.0f, 4.0f});
  // Had the 7 been carried over, it would have paired with the 0 and made the second output 3.5.
  EXPECT_EQ(r.output(), (std::vector<float>{2.0f, 2.0f}));
}

TEST(TranscribeResampler, ManyBlocksGiveEveryOutput) {
  auto r = make(44100, 2);
  std::vector<float> block(4096 * 2, 0.25f);
  for (int k = 0; k < 50; ++k) transcribe_resampler(r, block);
  // Each block holds 4,096 stereo frames, which at two frames per output give 2,048 samples.
  EXPECT_EQ(r.output().size(), 50u * 2048u);
  for (float v : r.output()) ASSERT_EQ(v, 0.25f);
}

}  // namespace
}  // namespace zv::transcribe
