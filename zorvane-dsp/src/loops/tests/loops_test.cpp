#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zorvane-dsp/src/loops/loop_analyzer.h"
#include "zorvane-dsp/src/loops/slice.h"

namespace zv::dsp {
namespace {

// Stereo clicks: a 5 ms decaying 2 kHz burst on every beat; `bass` adds a 60 Hz thump on every 4th beat.
std::vector<float> clicks(double bpm, double seconds, double rate = 44100.0, bool bass = false) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<float> out(2 * frames, 0.0f);
  const double period = 60.0 * rate / bpm;
  size_t beat = 0;
  for (double t = 0.0; t < static_cast<double>(frames); t += period, ++beat) {
    const size_t s = static_cast<size_t>(std::llround(t));
    const size_t len =
        bass && beat % 4 == 1 ? static_cast<size_t>(0.15 * rate) : static_cast<size_t>(0.005 * rate);
    for (size_t i = 0; i < len && s + i < frames; ++i) {
      double v =
          std::exp(-static_cast<double>(i) / (0.001 * rate)) * std::sin(2.0 * M_PI * 2000.0 * i / rate);
      if (bass && beat % 4 == 1)
        v += 0.8 * std::exp(-static_cast<double>(i) / (0.05 * rate)) * std::sin(2.0 * M_PI * 60.0 * i / rate);
      out[2 * (s + i)] = out[2 * (s + i) + 1] = static_cast<float>(v);
    }
  }
  return out;
}

LoopAnalysis analyse(const std::vector<float>& s, uint32_t rate = 44100) {
  LoopAnalyzer a = loop_analyzer_new(rate);
  for (size_t i = 0; i < s.size(); i += 8192)
    loop_analyzer_push(a, std::span(s).subspan(i, std::min<size_t>(8192, s.size() - i)));
  return loop_analyzer_finish(std::move(a));
}

TEST(LoopAnalyzer, SteadyClickTrack) {
  const auto r = analyse(clicks(123.0, 20.0));
  ASSERT_TRUE(r.bpm);
  EXPECT_TRUE(r.steady);
  // Beat times are onset-frame times (11.6 ms steps at 44.1 kHz); the fitted period of 41 quantised beats
  // lands within about 0.05 BPM of the true tempo, at 0.01 BPM resolution.
  EXPECT_NEAR(*r.bpm, 123.0, 0.06);
  EXPECT_NEAR(*r.bpm * 100.0, std::round(*r.bpm * 100.0), 1e-6);
  EXPECT_DOUBLE_EQ(r.duration, 20.0);
  ASSERT_GT(r.beats.size(), 30u);
  const double b = r.beats[1] - r.beats[0];
  EXPECT_GE(r.beats[0], 0.0);
  EXPECT_LT(r.beats[0], b);
  for (size_t k = 1; k < r.beats.size(); ++k) EXPECT_NEAR(r.beats[k] - r.beats[k - 1], b, 1e-9);
  EXPECT_LT(r.beats.back(), 20.0);
  ASSERT_GT(r.onsets.size(), 35u);
  for (size_t k = 1; k < r.onsets.size(); ++k)
    EXPECT_NEAR(r.onsets[k].time - r.onsets[k - 1].time, 60.0 / 123.0, 0.012);
  for (const auto& o : r.onsets) {
    EXPECT_GE(o.strength, 0.04f);
    EXPECT_LE(o.strength, 1.0f);
  }
  EXPECT_EQ(r.peaks.size(), (20u * 44100 + 127) / 128);
}

TEST(LoopAnalyzer, DownbeatFollowsTheBass) {
  const auto r = analyse(clicks(120.0, 20.0, 44100.0, true));
  ASSERT_TRUE(r.steady);
  ASSERT_GE(r.beats.size(), 8u);
  // The thump is on beats 1, 5, 9 ... of the clicks; find which grid index carries it.
  const size_t first_thump =
      static_cast<size_t>(std::llround((0.5 - r.beats[0]) / (r.beats[1] - r.beats[0])));
  EXPECT_EQ(r.downbeat, first_thump % 4);
}

TEST(LoopAnalyzer, SilenceShortFilesAndOverview) {
  {
    const auto r = analyse(std::vector<float>(2 * 44100 * 12, 0.0f));
    EXPECT_TRUE(r.onsets.empty());
    EXPECT_FALSE(r.bpm);
    EXPECT_TRUE(r.beats.empty());
    EXPECT_FALSE(r.steady);
    EXPECT_EQ(r.downbeat, 0u);
    EXPECT_EQ(r.duration, 12.0);
    for (uint8_t p : r.peaks) EXPECT_EQ(p, 0);
  }
  {
    const auto r = analyse(clicks(120.0, 7.0));
    EXPECT_FALSE(r.onsets.empty());
    EXPECT_FALSE(r.bpm);
    EXPECT_TRUE(r.beats.empty());
  }
  {
    std::vector<float> s(2 * 1000, 0.0f);
    s[2 * 5] = 0.5f;        // group 0: round(127.5) = 128
    s[2 * 999 + 1] = 1.5f;  // the last, short group: clamped to 255
    const auto r = analyse(s);
    ASSERT_EQ(r.peaks.size(), 8u);
    EXPECT_EQ(r.peaks[0], 128);
    EXPECT_EQ(r.peaks[7], 255);
    EXPECT_EQ(r.peaks[3], 0);
  }
}

TEST(LoopSlices, SnapSliceStart) {
  const uint32_t rate = 48000;  // blocks of 48 frames
  // Silence, then a burst from frame 10000 on.
  std::vector<float> s(2 * 20000, 0.0f);
  for (size_t f = 10000; f < 20000; ++f)
    s[2 * f] = s[2 * f + 1] = static_cast<float>(0.5 * std::sin(0.3 * (f - 10000) + 0.2));
  const size_t snapped = loops_snap_slice_start(s, rate, 10300);
  EXPECT_LE(snapped, 10000u);
  EXPECT_GE(snapped, 10000u - 2 * 48);

  // Digital silence: the last whole block of the window wins, 14 blocks after the start.
  const std::vector<float> quiet(2 * 20000, 0.0f);
  EXPECT_EQ(loops_snap_slice_start(quiet, rate, 5000), 5000u + 14 * 48);
  // Near the start of the array the window begins at 0.
  EXPECT_EQ(loops_snap_slice_start(quiet, rate, 100), 16u * 48);  // ws = 0, 17 whole blocks
  // Under 3 whole blocks: the start comes back, clamped to the frame count.
  const std::vector<float> tiny(2 * 100, 0.0f);
  EXPECT_EQ(loops_snap_slice_start(tiny, rate, 50), 50u);
  EXPECT_EQ(loops_snap_slice_start(tiny, rate, 500), 100u);
  EXPECT_EQ(loops_snap_slice_start({}, rate, 7), 0u);
  // Below 2 kHz blocks are one frame long.
  EXPECT_EQ(loops_snap_slice_start(quiet, 1500, 5000), 5000u + 14);
}

TEST(LoopSlices, SnapFindsAZeroCrossing) {
  const uint32_t rate = 48000;
  // A sine from the start, much louder after frame 10000: the snap lands on a sign change before it.
  std::vector<float> s(2 * 20000);
  for (size_t f = 0; f < 20000; ++f) {
    const float v =
        static_cast<float>((f < 10000 ? 0.01 : 0.8) * std::sin(2.0 * M_PI * 440.0 * f / rate + 1.0));
    s[2 * f] = s[2 * f + 1] = v;
  }
  const size_t k = loops_snap_slice_start(s, rate, 10100);
  ASSERT_GT(k, 0u);
  EXPECT_NE(s[2 * (k - 1)] + s[2 * (k - 1) + 1] <= 0.0f, s[2 * k] + s[2 * k + 1] <= 0.0f);
  EXPECT_LE(k, 10000u);
  EXPECT_GE(k, 10000u - 3 * 48);
}

TEST(LoopSlices, NormalizePeak) {
  std::vector<float> s = {0.25f, -0.5f, NAN, 0.1f};
  EXPECT_EQ(loops_normalize_peak(s, kLoopExportPeak), 1.9321017f);
  EXPECT_EQ(s[1], -0.5f * 1.9321017f);
  std::vector<float> quiet = {1e-7f, -1e-6f};
  EXPECT_EQ(loops_normalize_peak(quiet, kLoopExportPeak), 1.0f);
  EXPECT_EQ(quiet[1], -1e-6f);
  EXPECT_EQ(loops_normalize_peak({}, kLoopExportPeak), 1.0f);
  std::vector<float> loud = {2.0f};
  EXPECT_EQ(loops_normalize_peak(loud, 1.0f), 0.5f);
}

}  // namespace
}  // namespace zv::dsp
