// The studio's pitch slider through the real program: each move is a project_apply of the whole
// document; what the virtual device plays meanwhile is analysed for gaps and for the pitch heard. Its own
// binary: a 33-track session plays in real time and takes more than one core, so CTest gives it three of
// the run's slots rather than a share of a full test load.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "app/src/commands/tests/headless_project_fixture.h"
#include "zorvane-audio/src/engine/tests/pitch_probe.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

constexpr std::size_t kRate = 48000;
constexpr double kTone = 1760.0;  // high enough for 20 ms windows to tell semitones apart

int semitones_at(const std::vector<float>& out, std::size_t from, std::size_t len) {
  return audio::testing::strongest_semitone(out, from, len, kTone, kRate);
}

// Two tracks, and the 33 of a large session: there, a set rebuilt at each step, the old one's rings
// drained meanwhile, fell silent for hundreds of milliseconds at a time. A large session on a small
// machine takes up to a second to build a set: the last value has two seconds to come in.
class DraggedPitch : public ProjectHeadless, public ::testing::WithParamInterface<int> {};

TEST_P(DraggedPitch, IsHeardWithoutAGapAndEndsOnTheLastValue) {
  const int tracks = GetParam();
  ok("project_create", obj({{"name", "Tonalité"}}));
  // One file under every track, each at the level of the mix divided by their number.
  write_wav(media / "a.wav", 20.0, kTone, 0.4 / tracks);
  const std::int64_t file = import({media / "a.wav"})[0];
  JsonValue doc =
      *add_tracks(std::vector<std::int64_t>(static_cast<std::size_t>(tracks), file)).find("document");
  ASSERT_EQ(doc.find("tracks")->as_array().size(), static_cast<std::size_t>(tracks));
  doc = *apply(with_member(doc, "semitones", JsonValue(-7.0)), std::nullopt).find("document");
  ASSERT_TRUE(ok("studio_load", obj({{"autoplay", true}})).is_null());
  ASSERT_TRUE(app.wait_event("player:state", 10s, [](const JsonValue& s) {
    return s.find("playing")->as_bool() && s.find("position")->as_double() > 0.5;
  })) << app.stderr_text();

  // The slider from -7 to 0, one step at a time as a hand moves it, in one gesture.
  const std::size_t from = output_samples(devices.wav()).size() / 2;
  for (int st = -6; st <= 0; ++st) {
    doc = *apply(with_member(doc, "semitones", JsonValue(static_cast<double>(st))), "Tonalité:1")
               .find("document");
    std::this_thread::sleep_for(40ms);  // the pace of the hand, not a wait for the engine
  }
  const std::size_t last_edit = output_samples(devices.wav()).size() / 2;
  const std::size_t end = last_edit + 5 * kRate / 2;
  for (int i = 0; i < 400 && output_samples(devices.wav()).size() / 2 < end; ++i)
    std::this_thread::sleep_for(20ms);
  const auto out = output_samples(devices.wav());
  ASSERT_GE(out.size() / 2, end);

  // Never quiet: no 10 ms window below a quarter of the level before the drag (the tracks add up to
  // 0.4, an RMS of 0.28). The device's file holds only what the engine gave it (a period the paced
  // clock missed is skipped, not written as silence), so exact silence too is the engine's.
  for (std::size_t w = from - kRate / 4; w + kRate / 100 <= end; w += kRate / 200) {
    double e = 0;
    for (std::size_t i = w; i < w + kRate / 100; ++i) e += out[2 * i] * out[2 * i];
    ASSERT_GT(std::sqrt(e / (kRate / 100)), 0.25 * 0.28) << "at frame " << w << " of " << out.size() / 2;
  }
  EXPECT_EQ(semitones_at(out, from - kRate / 4, kRate / 50), -7);
  // The last half second: the last value.
  for (std::size_t w = end - kRate / 2; w + kRate / 50 <= end; w += kRate / 50)
    EXPECT_EQ(semitones_at(out, w, kRate / 50), 0) << w;
  EXPECT_TRUE(ok("player_state").find("playing")->as_bool());
  EXPECT_EQ(app.close_and_wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Tracks, DraggedPitch, ::testing::Values(2, 33));

}  // namespace
}  // namespace zv
