/*
 * Feeds synthetic sines and zeros to the pitch and level analysis one sample at a time and checks
 * the frames that come out. The analysis object carries its window from call to call, so each test
 * starts from a new one and the order of samples matters. A frame appears only when a hop is
 * complete; frame counts and times follow from that.
 */
#include "zorvane-audio/src/capture/mic_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace zv::audio {
namespace {

std::vector<MicFrame> run(MicAnalysis& a, const std::vector<float>& x) {
  std::vector<MicFrame> out;
  for (float v : x)
    if (auto f = mic_analyze_hop(a, v)) out.push_back(*f);
  return out;
}

std::vector<float> sine(double hz, double amplitude, std::size_t n, uint32_t rate) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate));
  return v;
}

TEST(MicAnalysis, Sizes) {
  const auto a = mic_analysis_new(48000);
  // The window is a thirtieth of a second and the hop a fiftieth: 48000 / 30 = 1600 and 48000 / 50
  // = 960, 44100 / 30 = 1470 and 44100 / 50 = 882.
  EXPECT_EQ(a.window.size(), 1600u);
  EXPECT_EQ(a.hop_size, 960u);
  const auto b = mic_analysis_new(44100);
  EXPECT_EQ(b.window.size(), 1470u);
  EXPECT_EQ(b.hop_size, 882u);
}

TEST(MicAnalysis, FirstFrameAfterOneHop) {
  auto a = mic_analysis_new(48000);
  const auto x = sine(440, 0.1, 960, 48000);
  // Stops one short of the end: samples 0 to 958 must give nothing, and sample 959 completes the
  // hop.
  for (std::size_t i = 0; i + 1 < x.size(); ++i) ASSERT_FALSE(mic_analyze_hop(a, x[i]).has_value());
  const auto f = mic_analyze_hop(a, x.back());
  ASSERT_TRUE(f.has_value());
  EXPECT_DOUBLE_EQ(f->time, 0.02);
  // The window still holds 640 zeros ahead of the hop.
  for (std::size_t i = 0; i < 640; ++i) ASSERT_EQ(a.window[i], 0.0f);
  EXPECT_EQ(a.window[640], x[0]);
  EXPECT_EQ(a.window.back(), x.back());
}

TEST(MicAnalysis, ToneAtMinusTwentyDbfs) {
  auto a = mic_analysis_new(48000);
  const auto frames = run(a, sine(440, 0.1, 48000, 48000));  // -20 dBFS peak, RMS -23.0 dB
  ASSERT_EQ(frames.size(), 50u);
  // Frame 0 is still part zeros, which would disturb the pitch; by frame 2, 2880 samples have gone
  // through the 1600-sample window.
  for (std::size_t i = 2; i < frames.size(); ++i) {
    ASSERT_TRUE(frames[i].hz.has_value()) << i;
    EXPECT_NEAR(*frames[i].hz, 440.0f, 1.0f);
    EXPECT_GT(frames[i].clarity, 0.5f);
    EXPECT_NEAR(frames[i].level_db, -23.0f, 0.1f);  // 8.8 cycles per hop: the RMS wobbles
  }
  EXPECT_DOUBLE_EQ(frames.back().time, 1.0);
}

TEST(MicAnalysis, SilenceAndThePitchGate) {
  auto a = mic_analysis_new(48000);
  for (const auto& f : run(a, std::vector<float>(4800, 0.0f))) {
    EXPECT_EQ(f.level_db, -100.0f);
    EXPECT_FALSE(f.hz.has_value());
    EXPECT_EQ(f.clarity, 0.0f);
  }
  // RMS level = 20 log10(A / sqrt 2): -50.5 dB gets no pitch, -49.5 dB does.
  for (const double db : {-50.5, -49.5}) {
    auto b = mic_analysis_new(48000);
    // Inverts the level formula: -50.5 dB gives an amplitude of about 0.00422 and -49.5 dB about
    // 0.00474, one on each side of the gate.
    const double amp = std::sqrt(2.0) * std::pow(10.0, db / 20.0);
    const auto frames = run(b, sine(440, amp, 9600, 48000));
    const auto& last = frames.back();
    EXPECT_NEAR(last.level_db, db, 0.1);
    EXPECT_EQ(last.hz.has_value(), db > -50.0) << db;
    if (!last.hz) {
      EXPECT_EQ(last.clarity, 0.0f);
    }
  }
  // A very quiet signal is floored at -100 dB.
  auto c = mic_analysis_new(48000);
  // An amplitude of 1e-7 has an RMS near -143 dB, so only the floor can give exactly -100.
  EXPECT_EQ(run(c, sine(440, 1e-7, 960, 48000)).back().level_db, -100.0f);
}

}  // namespace
}  // namespace zv::audio
