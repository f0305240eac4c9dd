/*
 * Checks that opening several sources yields one stereo pitch processor for each, and that a
 * processor really transposes. The sources are opened from a tone file made with sox, while the
 * signal sent through the processor is generated in memory and its output pitch measured by
 * counting zero crossings.
 */
#include "zorvane-audio/src/engine/stretchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zorvane-audio/src/render/tests/test_files.h"

namespace zv::audio {
namespace {

// Zero crossings per second of the left channel.
double crossings_hz(const std::vector<float>& s, uint32_t rate) {
  // A cycle changes sign twice, hence the division by 2 before dividing by the seconds: 1320
  // changes in 0.75 s give 880 Hz.
  std::size_t n = 0;
  for (std::size_t i = 2; i < s.size(); i += 2)
    if ((s[i - 2] < 0) != (s[i] < 0)) ++n;
  return static_cast<double>(n) / 2.0 / (static_cast<double>(s.size() / 2) / rate);
}

TEST(StretchersForTracks, OneTransposedStereoProcessorPerSource) {
  testing::ScratchDir dir;
  const auto path = dir / "tone.wav";
  ASSERT_TRUE(testing::run("sox -n -r 48000 -b 16 -c 2 " + testing::q(path) + " synth 1 sine 440"));
  std::vector<ResampledSource> sources;
  for (int i = 0; i < 3; ++i) {
    auto s = source_open_resampled(path, 48000);
    ASSERT_TRUE(s.ok());
    sources.push_back(std::move(s).value());
  }
  auto made = stretchers_for_tracks(sources, 48000, 12.0);
  ASSERT_TRUE(made.ok());
  auto& st = made.value();
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(st[0].channels(), 2u);
  auto none = stretchers_for_tracks({}, 48000, 0.0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());

  // An octave up at the same speed: 440 Hz comes out near 880 Hz.
  std::vector<float> in(2 * 48000), out(2 * 48000);
  for (std::size_t i = 0; i < 48000; ++i)
    in[2 * i] = in[2 * i + 1] = std::sin(2 * M_PI * 440.0 * i / 48000.0);
  ASSERT_TRUE(st[1].process(in, out));
  // Drops the first 12000 frames, a quarter of a second, so that the processor's start-up does not
  // distort the count.
  const std::vector<float> settled(out.begin() + 2 * 12000, out.end());
  EXPECT_NEAR(crossings_hz(settled, 48000), 880.0, 20.0);
}

}  // namespace
}  // namespace zv::audio
