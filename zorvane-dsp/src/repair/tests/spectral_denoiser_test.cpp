/*
 * Streams stereo frames through the spectral denoiser one at a time and compares the output,
 * shifted back by its latency, with the input. The tests cover transparency at 0 dB of reduction,
 * the per-bin gain floor, noise and sine levels against a learned profile, and accepted sample
 * rates. A profile is either learned by a listener from noise alone or a constant array of 1025
 * values, one for each bin from 0 to 1024.
 */
#include "zorvane-dsp/src/repair/spectral_denoiser.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zorvane-dsp/src/repair/listener.h"
#include "zorvane-dsp/src/repair/tests/signals.h"

namespace zv::dsp {
namespace {

SpectralDenoiser make(float rn, float rh, float fh, float sens, std::span<const float> profile) {
  auto r = spectral_denoiser_new(44100, rn, rh, fh, sens, profile);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// Output aligned with the input: the N-frame latency removed, drained with zero frames.
std::vector<float> run(SpectralDenoiser& sd, const std::vector<float>& in) {
  std::vector<float> out;
  const size_t frames = in.size() / 2, n = sd.latency();
  // The n extra steps push out the last input frames, and skipping the first n outputs leaves out
  // as long as in, so equal indices line up.
  for (size_t i = 0; i < frames + n; ++i) {
    const RepairFrame f = i < frames ? spectral_denoiser_process(sd, in[2 * i], in[2 * i + 1])
                                     : spectral_denoiser_process(sd, 0, 0);
    if (i >= n) {
      out.push_back(f.l);
      out.push_back(f.r);
    }
  }
  return out;
}

std::vector<float> noise_profile(const std::vector<float>& noise) {
  RepairListener ls = repair_listener_new(44100, false, std::nullopt);
  repair_listener_push(ls, noise);
  return repair_listener_finish(std::move(ls)).noiseProfile;
}

// Measures one channel of interleaved stereo; from and to count frames, and to is excluded and
// must exceed from, or the mean divides by zero.
double rms(const std::vector<float>& x, size_t from, size_t to, int ch) {
  double s = 0.0;
  for (size_t i = from; i < to; ++i) s += double(x[2 * i + ch]) * x[2 * i + ch];
  return std::sqrt(s / double(to - from));
}

TEST(SpectralDenoiser, NoReductionPassesTheInputDelayedByN) {
  std::vector<float> in = test::stereo_sine(1234.0, 0.4, 44100.0, 20000);
  test::add_noise(in, 0.2f, 1);
  const std::vector<float> profile(1025, 1.0f);
  SpectralDenoiser sd = make(0.0f, 0.0f, 8000.0f, 0.5f, profile);
  EXPECT_EQ(sd.latency(), 2048u);
  const std::vector<float> out = run(sd, in);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 2e-6f) << i;
}

TEST(SpectralDenoiser, GainFloorFollowsNoiseAndHissReductions) {
  const std::vector<float> profile(1025, 1e-6f);
  SpectralDenoiser hiss = make(0.0f, 20.0f, 8000.0f, 0.5f, profile);
  const double bin_hz = 44100.0 / 2048.0;
  for (size_t k = 0; k <= 1024; ++k) {
    const double f = k * bin_hz;
    // Bins are 21.53 Hz apart, so bin 185 (3983 Hz) is the last at unity and bin 372 (8010 Hz) the
    // first at full reduction. Bins 186 to 190 and 367 to 371, at the ramp's ends, go unchecked.
    if (f < 4000.0) {
      ASSERT_EQ(hiss.floor_at(k), 1.0f) << k;
    } else if (f >= 8000.0) {
      ASSERT_NEAR(hiss.floor_at(k), 0.1f, 1e-6f) << k;
    } else if (f > 4100.0 && f < 7900.0) {
      ASSERT_GT(hiss.floor_at(k), 0.1f) << k;
      ASSERT_LT(hiss.floor_at(k), 1.0f) << k;
    }
  }
  // Noise reduction applies everywhere; the larger of the two wins; anything above 60 dB acts as 60 dB.
  SpectralDenoiser both = make(10.0f, 20.0f, 8000.0f, 0.5f, profile);
  // Bin 10 (215 Hz) lies below the hiss range and gets 10 dB, a gain of 0.316; bin 1000 (21.5 kHz)
  // gets 20 dB, not the sum of 30, which would give 0.032.
  EXPECT_NEAR(both.floor_at(10), std::pow(10.0f, -0.5f), 1e-6f);
  EXPECT_NEAR(both.floor_at(1000), 0.1f, 1e-6f);
  SpectralDenoiser deep = make(90.0f, 0.0f, 0.0f, 0.5f, profile);
  EXPECT_NEAR(deep.floor_at(500), 0.001f, 1e-8f);
}

TEST(SpectralDenoiser, ReducesSteadyNoiseAndKeepsASineAboveIt) {
  std::vector<float> noise(2 * 44100 * 2, 0.0f);
  test::add_noise(noise, 0.01f, 17);
  const std::vector<float> profile = noise_profile(noise);
  ASSERT_EQ(profile.size(), 1025u);

  // Fresh noise of the same kind: settles near the -12 dB floor, never below it.
  std::vector<float> in(2 * 44100 * 2, 0.0f);
  test::add_noise(in, 0.01f, 18);
  SpectralDenoiser sd = make(12.0f, 0.0f, 0.0f, 0.5f, profile);
  const std::vector<float> out = run(sd, in);
  // The first half second is left out so that the start does not count. The bounds, 0.355 and
  // 0.237, bracket the 12 dB floor of 0.251.
  const double ratio = rms(out, 22050, 88200, 0) / rms(in, 22050, 88200, 0);
  EXPECT_LT(ratio, std::pow(10.0, -9.0 / 20.0));
  EXPECT_GT(ratio, std::pow(10.0, -12.5 / 20.0));

  // A sine 40 dB above the noise keeps its level.
  std::vector<float> tone = test::stereo_sine(1000.0, 0.3, 44100.0, 88200);
  test::add_noise(tone, 0.01f, 19);
  SpectralDenoiser sd2 = make(12.0f, 0.0f, 0.0f, 0.5f, profile);
  const std::vector<float> out2 = run(sd2, tone);
  const double kept = rms(out2, 22050, 88200, 1) / rms(tone, 22050, 88200, 1);
  EXPECT_NEAR(kept, 1.0, 0.01);
}

TEST(SpectralDenoiser, RefusesRatesItCannotServe) {
  const std::vector<float> profile(1025, 1.0f);
  auto r = spectral_denoiser_new(0, 10.0f, 0.0f, 0.0f, 0.5f, profile);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "audio.unsupported");
  auto hi = spectral_denoiser_new(96000, 10.0f, 0.0f, 0.0f, 0.5f, profile);
  ASSERT_TRUE(hi.ok());
  // At 96 kHz the latency doubles, yet the 1025-value profile is still accepted.
  EXPECT_EQ(hi->latency(), 4096u);
}

}  // namespace
}  // namespace zv::dsp
