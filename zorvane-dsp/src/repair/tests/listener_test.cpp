#include "zorvane-dsp/src/repair/listener.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zorvane-dsp/src/repair/sections.h"
#include "zorvane-dsp/src/repair/tests/signals.h"

namespace zv::dsp {
namespace {

constexpr double kFs = 44100.0;

// Uniform noise at the given RMS in both channels (independent) plus a hum of four harmonics, each of
// amplitude hum_amp, in both channels.
std::vector<float> noisy_hum(double seconds, double noise_rms, double mains, double hum_amp, uint64_t seed) {
  const size_t frames = static_cast<size_t>(seconds * kFs);
  std::vector<float> x(2 * frames, 0.0f);
  test::add_noise(x, static_cast<float>(noise_rms * std::sqrt(3.0)), seed);
  for (size_t i = 0; i < frames; ++i) {
    float h = 0.0f;
    for (int k = 1; k <= 4; ++k) h += test::sine_at(k * mains, hum_amp, kFs, i, 0.3 * k);
    x[2 * i] += h;
    x[2 * i + 1] += h;
  }
  return x;
}

ListenReport listen(const std::vector<float>& x, bool hum_removal,
                    std::optional<std::pair<uint64_t, uint64_t>> sample = std::nullopt, uint32_t fs = 44100) {
  RepairListener ls = repair_listener_new(fs, hum_removal, sample);
  // Odd block lengths so that frames straddle pushes.
  const size_t step = 1001 * 2;
  for (size_t at = 0; at < x.size(); at += step) {
    repair_listener_push(ls, std::span<const float>(x).subspan(at, std::min(step, x.size() - at)));
  }
  return repair_listener_finish(std::move(ls));
}

TEST(RepairListener, NothingPushedGivesTheNeutralReport) {
  for (bool hum : {false, true}) {
    for (auto sample : {std::optional<std::pair<uint64_t, uint64_t>>{},
                        std::optional(std::pair<uint64_t, uint64_t>{0, 100})}) {
      const ListenReport r = listen({}, hum, sample);
      EXPECT_TRUE(r.noiseProfile.empty());
      EXPECT_FALSE(r.noiseDb.has_value());
      EXPECT_FALSE(r.humDetected);
      EXPECT_EQ(r.mains, 50.0f);
    }
  }
}

TEST(RepairListener, DetectsMainsHumAndItsFrequency) {
  // Noise at -40 dBFS and a hum 20 dB above it.
  for (double mains : {50.0, 60.0}) {
    const ListenReport r = listen(noisy_hum(10.0, 0.01, mains, 0.1, 11), true);
    EXPECT_TRUE(r.humDetected) << mains;
    EXPECT_EQ(r.mains, static_cast<float>(mains));
    ASSERT_EQ(r.noiseProfile.size(), 1025u);
    ASSERT_TRUE(r.noiseDb.has_value());
    // The notches keep the hum out of the noise level: -40 dB for the noise alone.
    EXPECT_NEAR(*r.noiseDb, -40.0f, 1.5f) << mains;
  }
  const ListenReport plain = listen(noisy_hum(3.0, 0.01, 50.0, 0.0, 12), true);
  EXPECT_FALSE(plain.humDetected);
}

TEST(RepairListener, LastPartialSecondIsMeasuredOnlyWhenLongerThanHalf) {
  // The first second is digital silence, which yields no measure; only the remainder can detect the hum.
  for (auto [rest, detected] : {std::pair{0.6, true}, std::pair{0.4, false}}) {
    std::vector<float> x(2 * 44100, 0.0f);
    const std::vector<float> hum = noisy_hum(rest, 0.001, 60.0, 0.1, 5);
    x.insert(x.end(), hum.begin(), hum.end());
    const ListenReport r = listen(x, false);
    EXPECT_EQ(r.humDetected, detected) << rest;
    EXPECT_EQ(r.mains, detected ? 60.0f : 50.0f) << rest;
  }
  RepairListener ls = repair_listener_new(44100, false, std::nullopt);
  const std::vector<float> x = noisy_hum(1.4, 0.01, 50.0, 0.1, 6);
  repair_listener_push(ls, x);
  EXPECT_EQ(ls.hum_measures(0), 1u);
  EXPECT_EQ(ls.hum_measures(1), 1u);
}

TEST(RepairListener, NoiseProfileInSampleAndEstimateModes) {
  // White noise at -40 dBFS: the sample mode measures its mean power, the estimate mode its quiet tenth
  // plus 1.8 dB, which lands close to it for steady noise.
  const std::vector<float> x = noisy_hum(4.0, 0.01, 50.0, 0.0, 21);
  const ListenReport sample = listen(x, false, std::pair<uint64_t, uint64_t>{44100, 3 * 44100});
  ASSERT_TRUE(sample.noiseDb.has_value());
  EXPECT_NEAR(*sample.noiseDb, -40.0f, 0.3f);
  const ListenReport estimate = listen(x, false);
  ASSERT_TRUE(estimate.noiseDb.has_value());
  EXPECT_NEAR(*estimate.noiseDb, -40.0f, 1.5f);

  // A louder middle part does not move the estimate, which follows the quietest blocks.
  std::vector<float> louder = x;
  for (size_t i = 2 * 44100; i < 2 * 3 * 44100; ++i) louder[i] *= 10.0f;
  const ListenReport est2 = listen(louder, false);
  EXPECT_NEAR(*est2.noiseDb, *estimate.noiseDb, 1.0f);
}

TEST(RepairListener, EmptyProfileCases) {
  // Digital silence in estimate mode: every block is left out.
  const ListenReport silent = listen(std::vector<float>(2 * 20000, 0.0f), false);
  EXPECT_TRUE(silent.noiseProfile.empty());
  EXPECT_FALSE(silent.noiseDb.has_value());

  const std::vector<float> x = noisy_hum(1.0, 0.01, 50.0, 0.0, 4);
  // A range beyond the end, and one too short for any frame centre (centres fall every 512 frames).
  for (auto range :
       {std::pair<uint64_t, uint64_t>{50000, 90000}, std::pair<uint64_t, uint64_t>{3000, 3010}}) {
    const ListenReport r = listen(x, false, range);
    EXPECT_TRUE(r.noiseProfile.empty()) << range.first;
    EXPECT_FALSE(r.noiseDb.has_value());
  }
  // Frames holding start-up zeros never count in sample mode.
  const ListenReport early = listen(x, false, std::pair<uint64_t, uint64_t>{0, 1000});
  EXPECT_TRUE(early.noiseProfile.empty());
}

TEST(RepairListener, NotchBankFollowsTheRateAndTheSwitch) {
  EXPECT_EQ(repair_listener_new(44100, true, std::nullopt).notch_count(), 16u);
  EXPECT_EQ(repair_listener_new(44100, false, std::nullopt).notch_count(), 0u);
  // At 1000 Hz the limit is 450 Hz: eight 50 Hz harmonics, seven 60 Hz ones.
  EXPECT_EQ(repair_listener_new(1000, true, std::nullopt).notch_count(), 15u);
  EXPECT_EQ(repair_listener_new(96000, true, std::nullopt).analysis_size(), 4096u);
  EXPECT_EQ(repair_listener_new(48000, true, std::nullopt).analysis_size(), 2048u);
  EXPECT_EQ(hum_notch_bank(60.0, 44100.0, 12).size(), 12u);
  EXPECT_EQ(hum_notch_bank(60.0, 1000.0, 12).size(), 7u);
  EXPECT_TRUE(hum_notch_bank(0.0, 44100.0, 1000000000000ull).empty());
  // A zero rate (a broken file) measures nothing and does not fail.
  RepairListener zero = repair_listener_new(0, true, std::nullopt);
  EXPECT_EQ(zero.notch_count(), 0u);
  const std::vector<float> some = noisy_hum(0.5, 0.01, 50.0, 0.1, 3);
  repair_listener_push(zero, some);
  const ListenReport zr = repair_listener_finish(std::move(zero));
  EXPECT_FALSE(zr.humDetected);
  EXPECT_EQ(zr.mains, 50.0f);

  // Without the notches the profile carries the hum lines (50 Hz lies in bin 2 at N = 2048).
  const std::vector<float> x = noisy_hum(3.0, 0.001, 50.0, 0.1, 9);
  const ListenReport on = listen(x, true), off = listen(x, false);
  ASSERT_EQ(on.noiseProfile.size(), off.noiseProfile.size());
  EXPECT_GT(off.noiseProfile[2], 100.0f * on.noiseProfile[2]);
}

TEST(RepairListener, NotchRemovesItsHarmonicAndKeepsTheRest) {
  std::vector<Biquad> bank = hum_notch_bank(50.0, kFs, 1);
  ASSERT_EQ(bank.size(), 1u);
  double at50 = 0.0, at200 = 0.0;
  for (size_t i = 0; i < 44100 * 2; ++i) {
    float l = test::sine_at(50.0, 1.0, kFs, i), r = test::sine_at(200.0, 1.0, kFs, i);
    sections_run(bank, l, r);
    if (i >= 44100) {
      at50 = std::max(at50, double(std::fabs(l)));
      at200 = std::max(at200, double(std::fabs(r)));
    }
  }
  EXPECT_LT(at50, 0.01);
  EXPECT_GT(at200, 0.99);
}

}  // namespace
}  // namespace zv::dsp
