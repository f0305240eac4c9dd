// Speed and pitch changes while the set plays, through the whole engine on a paced virtual device: the
// output file is analysed for gaps and for the pitches that were heard.
#include "zorvane-audio/src/engine/tests/speed_change_probe.h"

namespace zv::audio {
namespace {

using namespace zv::audio::testing;

// The drag with the 33 tracks of a large session is in session_speed_change.cpp.
TEST(EngineSpeedChangeDrag, ADraggedPitchNeverFallsSilentAndEndsOnTheLastValue) {
  drag_pitch_and_listen(3);
}

// Changes faster than any build: each one drops the build in progress, so no intermediate value is ever
// heard, and the change still comes without a gap.
TEST(EngineSpeedChange, ABurstOfChangesIsHeardAsItsLastValueOnly) {
  DragRun d(3);
  ASSERT_TRUE(d.start(-7.0));
  for (int st = -6; st <= 0; ++st) d.edit(1.0, st);
  const auto out = d.finish(1.5);
  ASSERT_FALSE(out.empty());
  const auto [first, last] = sounding(out);
  ASSERT_GT(last, first + kOutRate);
  const Heard h = analyse(out, first + kOutRate / 20, last - kOutRate / 20, 0.3 / std::sqrt(2.0));
  EXPECT_EQ(h.quiet, std::vector<std::size_t>{}) << "(frames from " << first << " to " << last << ")";
  keep_output(d, h, "speed_change_burst.wav");
  for (int st : h.semitones) EXPECT_TRUE(st == -7 || st == 0) << st;
  EXPECT_EQ(h.semitones.back(), 0);
}

}  // namespace
}  // namespace zv::audio
