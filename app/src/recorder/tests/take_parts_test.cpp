// The pure parts of a take's start and stop: when two output clock readings show the transport moving at
// the output's pace on one order, and which earlier takes a new take mutes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/src/recorder/take_start.h"
#include "app/src/recorder/take_tracks.h"

namespace zv {
namespace {

// Each row gives two readings and whether they prove the transport is moving. The rows at 48 kHz
// expect 480 frames in 10 ms, with a tolerance of 48 frames either way.
TEST(TakeStart, ClockReadingsCountOnlyWhenTheFramesMatchTheTimeBetweenThem) {
  // Builds a reading at 1 s plus the given milliseconds; the default generation is the same for
  // both, as if no transport order came between them.
  auto reading = [](std::uint64_t ms, std::uint64_t frames, std::uint32_t rate = 48'000,
                    std::uint64_t generation = 7) {
    return audio::OutputClockTime{.instant_ns = 1'000'000'000 + ms * 1'000'000,
                                  .frames = frames,
                                  .rate = rate,
                                  .generation = generation};
  };
  // The limits are inclusive: 480 + 48 = 528 and 480 - 48 = 432 frames pass, 529 does not. A
  // position that goes back to 47,000 must not pass through unsigned wrap-around. The 44.1 kHz row
  // advances the right 441 frames for its new rate, yet fails because the two rates differ.
  const struct {
    const char* name;
    audio::OutputClockTime a, b;
    bool moves;
  } cases[] = {
      {"10 ms played in 10 ms", reading(0, 48'000), reading(10, 48'480), true},
      {"a millisecond ahead", reading(0, 48'000), reading(10, 48'528), true},
      {"more than a millisecond ahead", reading(0, 48'000), reading(10, 48'529), false},
      {"a millisecond behind", reading(0, 48'000), reading(10, 48'432), true},
      {"standing still while the clock runs", reading(0, 48'000), reading(10, 48'000), false},
      {"the position from before the start", reading(0, 48'000), reading(10, 47'000), false},
      {"the rate changed", reading(0, 48'000), reading(10, 48'441, 44'100), false},
      {"no rate", reading(0, 48'000, 0), reading(10, 48'000, 0), false},
      // A seek that lands 10 ms on: the pace alone would let it pass.
      {"a transport order between them", reading(0, 48'000), reading(10, 48'480, 48'000, 8), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(take_clock_moves_at_rate(c.a, c.b), c.moves);
  }
}

// Checks both the mute flags and the answer, since the caller applies the document only when told
// that something changed.
TEST(TakeTracks, ANewTakeMutesTheEarlierTakesOfItsNameOnly) {
  struct Row {
    std::string name;
    bool mute;
  };
  // Expected flags are listed for every track in order, so a wrongly muted neighbour fails the row
  // as well. In the last row 3 new takes are claimed for 1 track, which must count as new and stay
  // audible.
  const struct {
    const char* name;
    std::vector<Row> before;  // the last `added` rows are the new takes
    std::size_t added;
    std::vector<bool> muted;
    bool changed;
  } cases[] = {
      {"earlier takes of the name",
       {{"Voix (prise 1)", false}, {"Voix (prise 2)", false}, {"Voix (prise 3)", false}},
       1,
       {true, true, false},
       true},
      {"the bare name and other names stay",
       {{"Voix", false}, {"Guitare (prise 1)", false}, {"Voix (prise 1)", false}},
       1,
       {false, false, false},
       false},
      {"two new takes at once: neither mutes the other",
       {{"Voix (prise 1)", false},
        {"Basse (prise 1)", false},
        {"Voix (prise 2)", false},
        {"Basse (prise 2)", false}},
       2,
       {true, true, false, false},
       true},
      {"an already muted take is no change",
       {{"Voix (prise 1)", true}, {"Voix (prise 2)", false}},
       1,
       {true, false},
       false},
      {"more new takes than tracks", {{"Voix (prise 1)", false}}, 3, {false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Document doc;
    for (const Row& r : c.before) {
      Track t;
      // The size before the push gives each track its own id: t0, t1 and so on.
      t.id = "t" + std::to_string(doc.tracks.size());
      t.name = r.name;
      t.mute = r.mute;
      doc.tracks.push_back(t);
    }
    EXPECT_EQ(recorder_mute_older_takes(doc, c.added), c.changed);
    std::vector<bool> muted;
    for (const Track& t : doc.tracks) muted.push_back(t.mute);
    EXPECT_EQ(muted, c.muted);
  }
}

}  // namespace
}  // namespace zv
