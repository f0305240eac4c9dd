/*
 * Runs stretch_whole_buffer on generated interleaved stereo buffers and judges the result by its
 * length, the place of a click and bit-for-bit equality between two calls. The equality tests
 * state no expected samples: they compare calls that must behave alike, so they also need the
 * stretcher to give the same output for the same input on each run.
 */
#include "zorvane-audio/src/stretch/whole_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace zv::audio {
namespace {

std::vector<float> tone(std::size_t frames, double freq, double rate) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i)
    v[2 * i] = v[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * freq * i / rate));
  return v;
}

bool same(const std::vector<float>& a, const std::vector<float>& b) {
  // The size test comes first, since memcmp reads a.size() floats from both. Comparing bytes also
  // tells 0.0 from -0.0, which == would not.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::size_t peak(const std::vector<float>& v) {
  std::size_t best = 0;
  // Looks at the left channel only. The strict comparison keeps the first of equal peaks, and a
  // silent buffer answers frame 0.
  for (std::size_t i = 0; i < v.size() / 2; ++i)
    if (std::fabs(v[2 * i]) > std::fabs(v[2 * best])) best = i;
  return best;
}

TEST(WholeBuffer, AnswersExactlyTheFramesAskedAlignedWithTheInput) {
  for (double speed : {0.5, 1.0, 1.5, 2.0}) {
    std::vector<float> in(2 * 40000, 0.0f);
    // A click at input frame 10000 belongs at output frame 20000 for speed 0.5 and at 5000 for
    // speed 2; the tolerance of 480 frames is 10 ms at 48000 Hz.
    in[2 * 10000] = in[2 * 10000 + 1] = 1.0f;
    const std::size_t n = 31111;
    auto out = stretch_whole_buffer(in, 48000, speed, n);
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out.value().size(), 2 * n) << speed;
    // A stretched click smears over the analysis window; its peak stays within 10 ms of where it belongs.
    EXPECT_NEAR(static_cast<double>(peak(out.value())), 10000 / speed, 480.0) << speed;
  }
}

TEST(WholeBuffer, SpeedIsClampedAndANonFiniteSpeedPlaysAtOne) {
  const auto in = tone(30000, 440, 44100);
  const auto at = [&](double speed) {
    return std::move(stretch_whole_buffer(in, 44100, speed, 12000)).value();
  };
  EXPECT_TRUE(same(at(3.0), at(2.0)));
  EXPECT_TRUE(same(at(0.1), at(0.5)));
  const auto one = at(1.0);
  EXPECT_TRUE(same(at(std::numeric_limits<double>::quiet_NaN()), one));
  // Clamping alone would turn infinity into 2, so this holds only while the finite test comes
  // before the clamp.
  EXPECT_TRUE(same(at(std::numeric_limits<double>::infinity()), one));
}

TEST(WholeBuffer, OnlyTheNeededInputIsUsedAndShortInputIsCompletedWithSilence) {
  const auto in = tone(100000, 300, 48000);
  const std::vector<float> head(in.begin(), in.begin() + 2 * 40000);
  // 10,000 frames at speed 1 need 10,000 + latency frames, well under 40,000.
  auto a = stretch_whole_buffer(in, 48000, 1.0, 10000);
  auto b = stretch_whole_buffer(head, 48000, 1.0, 10000);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(same(a.value(), b.value()));

  auto empty = stretch_whole_buffer({}, 48000, 1.3, 5000);
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(empty.value().size(), 10000u);
  for (float x : empty.value()) ASSERT_EQ(x, 0.0f);
}

TEST(WholeBuffer, RefusesWhatCannotBeCounted) {
  // 2^31 frames is one more than the limit of 2,147,483,647.
  auto big = stretch_whole_buffer({}, 48000, 1.0, std::size_t{1} << 31);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().code, "export.tooLarge");
  // Just under the limit of output frames, the input needed at speed 2 no longer fits.
  auto twice = stretch_whole_buffer({}, 48000, 2.0, (std::size_t{1} << 30) + 1);
  // (2^30 + 1) * 2 = 2^31 + 2 input frames, over the limit even before latency is added.
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().code, "export.tooLarge");
  auto no_rate = stretch_whole_buffer({}, 0, 1.0, 10);
  ASSERT_FALSE(no_rate.ok());
  EXPECT_EQ(no_rate.error().code, "audio.unsupported");
}

}  // namespace
}  // namespace zv::audio
