#include "zorvane-dsp/src/pitch/pitch_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace zv::dsp {
namespace {

std::vector<float> sine(double freq, double rate, size_t n, double amp = 0.5) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(amp * std::sin(2.0 * M_PI * freq * i / rate));
  return out;
}

TEST(PitchDetector, RangeFromRate) {
  struct Case {
    uint32_t rate;
    size_t window, min_lag;
    float r;
  };
  for (const Case c :
       {Case{44100, 735, 29, 44100.0f}, Case{48000, 800, 32, 48000.0f}, Case{3000, 67, 2, 4000.0f}}) {
    const PitchDetector d = pitch_detector_new(c.rate);
    EXPECT_EQ(d.window, c.window) << c.rate;
    EXPECT_EQ(d.min_lag, c.min_lag) << c.rate;
    EXPECT_EQ(d.rate, c.r) << c.rate;
  }
}

TEST(PitchDetector, SinesAtTheEdgesOfTheRange) {
  PitchDetector d = pitch_detector_new(48000);
  {
    auto p = pitch_detector_detect(d, sine(440.0, 48000.0, 1600));
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->frequency, 440.0f, 0.5f);
    EXPECT_GT(p->confidence, 0.95f);
  }
  // Above the range: the refined dip lands at 31.5, 1523.8 Hz > 1500 Hz.
  EXPECT_FALSE(pitch_detector_detect(d, sine(1600.0, 48000.0, 1600)));
  // Below the range: the descent stops at the largest lag.
  {
    auto p = pitch_detector_detect(d, sine(55.0, 48000.0, 1600));
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->frequency, 60.04f, 0.05f);
  }
  // 4000 Hz floor: a 3000 Hz rate reports frequencies on the 4000 Hz scale.
  PitchDetector low = pitch_detector_new(3000);
  auto p = pitch_detector_detect(low, sine(200.0, 4000.0, 2 * low.window));
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->frequency, 200.0f, 0.5f);
}

TEST(PitchDetector, AbsentCases) {
  PitchDetector d = pitch_detector_new(48000);
  const size_t w2 = 2 * d.window;
  EXPECT_FALSE(pitch_detector_detect(d, sine(440.0, 48000.0, w2 - 1)));

  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> noise(w2);
  for (float& v : noise) v = u(rng);
  EXPECT_FALSE(pitch_detector_detect(d, noise));

  // Loud second half behind a silent first half.
  std::vector<float> late = sine(440.0, 48000.0, w2);
  for (size_t i = 0; i < d.window; ++i) late[i] = 0.0f;
  EXPECT_FALSE(pitch_detector_detect(d, late));

  std::vector<float> nan(w2, NAN);
  EXPECT_FALSE(pitch_detector_detect(d, nan));
}

TEST(PitchDetector, OnlyTheLastTwoWindowsCount) {
  PitchDetector d = pitch_detector_new(48000);
  const size_t w2 = 2 * d.window;
  std::vector<float> s(5000, 0.0f);  // long silent head, a tone in the last 2·W samples
  const auto tone = sine(330.0, 48000.0, w2);
  std::copy(tone.begin(), tone.end(), s.end() - static_cast<long>(w2));
  auto p = pitch_detector_detect(d, s);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->frequency, 330.0f, 0.5f);
  // A tone at the head and silence in the last 2·W: silent.
  std::vector<float> head = sine(330.0, 48000.0, 5000);
  std::fill(head.end() - static_cast<long>(w2), head.end(), 0.0f);
  EXPECT_FALSE(pitch_detector_detect(d, head));
}

TEST(PitchDetector, DegenerateRangeStaysBounded) {
  PitchDetector d = pitch_detector_with_range(11025.0f, 0.0f, 0.0f);
  EXPECT_EQ(d.window, 11025u);
  EXPECT_FALSE(pitch_detector_detect(d, sine(440.0, 11025.0, 2 * d.window)));
}

}  // namespace
}  // namespace zv::dsp
