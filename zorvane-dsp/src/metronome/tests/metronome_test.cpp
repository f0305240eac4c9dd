#include "zorvane-dsp/src/metronome/metronome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zv::dsp {
namespace {

struct Click {
  std::size_t start;
  float peak;
};

// Click starts in a rendered stereo buffer: a click's first sample is 0, so a run of sound that follows
// silence starts one frame before its first non-zero sample.
std::vector<Click> clicks(const std::vector<float>& out) {
  std::vector<Click> found;
  std::size_t silent = 1000000;
  for (std::size_t f = 0; f < out.size() / 2; ++f) {
    const float v = std::fabs(out[2 * f]);
    EXPECT_EQ(out[2 * f], out[2 * f + 1]);
    if (v == 0.0f) {
      ++silent;
      continue;
    }
    if (silent > 100) found.push_back({f - 1, 0.0f});
    found.back().peak = std::max(found.back().peak, v);
    silent = 0;
  }
  return found;
}

std::vector<float> render(Metronome& m, std::size_t frames, float gain = 1.0f) {
  std::vector<float> out(2 * frames, 0.0f);
  metronome_render(m, out, gain);
  return out;
}

TEST(Metronome, BeatsAt120BpmWithTheAccentOnTheFirstBeat) {
  Metronome m = metronome_new(48000, MetronomeSettings{});
  const auto c = clicks(render(m, 130000));
  ASSERT_EQ(c.size(), 6u);
  for (std::size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].start, 24000 * i);
    // Beep levels: accent 1.0 and normal 0.7, halved; the decay during the attack keeps the peak a little
    // below the level.
    const float level = i % 4 == 0 ? 0.5f : 0.35f;
    EXPECT_LE(c[i].peak, level) << i;
    EXPECT_GT(c[i].peak, 0.85f * level) << i;
  }
  EXPECT_EQ(m.position, (MetronomePosition{1, 1, 0}));
  EXPECT_EQ(m.tick_index, 6u);
}

TEST(Metronome, SubdivisionGrids) {
  struct Case {
    BeatSubdivision sub;
    std::vector<std::size_t> starts;  // within the first beat and the start of the second
  };
  const Case cases[] = {
      {BeatSubdivision::Eighths, {0, 12000, 24000}},
      {BeatSubdivision::Triplets, {0, 8000, 16000, 24000}},
      {BeatSubdivision::Sixteenths, {0, 6000, 12000, 18000, 24000}},
      {BeatSubdivision::Swing, {0, 16000, 24000}},  // the middle of the triplet is silent
  };
  for (const Case& k : cases) {
    MetronomeSettings s;
    s.subdivision = k.sub;
    Metronome m = metronome_new(48000, s);
    const auto c = clicks(render(m, 24100));
    ASSERT_EQ(c.size(), k.starts.size()) << int(k.sub);
    for (std::size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i].start, k.starts[i]) << int(k.sub);
    // Subdivision tick: 0.3, halved for the beep.
    EXPECT_LE(c[1].peak, 0.15f);
    EXPECT_GT(c[1].peak, 0.85f * 0.15f);
  }
}

TEST(Metronome, BeepAndWoodClickShapes) {
  Metronome beep = metronome_new(48000, MetronomeSettings{});
  const auto b = render(beep, 4000);
  EXPECT_EQ(b[0], 0.0f);
  std::size_t last = 0;
  for (std::size_t f = 0; f < 4000; ++f)
    if (b[2 * f] != 0.0f) last = f;
  EXPECT_EQ(last, 3839u);  // 80 ms
  // Full envelope after 48 samples (1 ms), then a 12 ms decay.
  const float w = 2.0f * 3.14159265f * 1760.0f / 48000.0f;
  EXPECT_NEAR(b[2 * 24], 0.5f * std::sin(24 * w) * 0.5f * std::exp(-0.0005f / 0.012f), 1e-4);
  EXPECT_NEAR(b[2 * 100], 0.5f * std::sin(100 * w) * std::exp(-(100.0f / 48000.0f) / 0.012f), 1e-3);

  MetronomeSettings s;
  s.sound = ClickSound::Wood;
  Metronome wood = metronome_new(48000, s);
  const auto wo = render(wood, 200, 2.0f);
  const float w1 = 2.0f * 3.14159265f * 1760.0f * 0.62f / 48000.0f;
  const float t = 50.0f / 48000.0f;
  const float expect =
      2.0f * 0.6f * std::exp(-t / 0.006f) * (std::sin(50 * w1) + 0.45f * std::sin(50 * w1 * 2.76f));
  EXPECT_NEAR(wo[2 * 50], expect, 2e-3);
  EXPECT_EQ(wo[0], 0.0f);
}

TEST(Metronome, MutedBeatStillMovesThePosition) {
  MetronomeSettings s;
  s.accents[1] = BeatLevel::Mute;
  Metronome m = metronome_new(48000, s);
  const auto c = clicks(render(m, 24001));
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(m.position, (MetronomePosition{0, 1, 0}));
  EXPECT_EQ(clicks(render(m, 24100)).size(), 1u);  // the third beat sounds again
}

TEST(Metronome, NewGridStartsAtTheNextBeat) {
  Metronome m = metronome_new(48000, MetronomeSettings{});
  render(m, 12000);
  MetronomeSettings s;
  s.subdivision = BeatSubdivision::Sixteenths;
  metronome_update(m, s);
  std::vector<float> out(2 * 36000, 0.0f);
  metronome_render(m, out, 1.0f);
  const auto c = clicks(out);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].start, 12000u);  // frame 24000: the next beat, a fresh group of four
  EXPECT_EQ(c[1].start, 18000u);
  EXPECT_EQ(c[2].start, 24000u);
  EXPECT_EQ(c[3].start, 30000u);
  EXPECT_EQ(m.tick_index, 4u + 4u);
  EXPECT_EQ(m.position, (MetronomePosition{0, 1, 3}));

  // Mid-beat in a subdivided grid: the rest of the beat is skipped.
  Metronome e = metronome_new(48000, MetronomeSettings{.subdivision = BeatSubdivision::Eighths});
  render(e, 6000);  // one tick done, the second is due at 12000
  metronome_update(e, MetronomeSettings{});
  EXPECT_EQ(e.tick_index, 1u);
  EXPECT_EQ(e.next_tick_time, 24000.0);
}

TEST(Metronome, FewerBeatsKeepTheTickIndex) {
  Metronome m = metronome_new(48000, MetronomeSettings{});
  render(m, 5 * 24000 + 1);
  EXPECT_EQ(m.tick_index, 6u);
  MetronomeSettings s;
  s.beats = 3;
  metronome_update(m, s);
  EXPECT_EQ(m.tick_index, 6u);
  render(m, 24000);
  EXPECT_EQ(m.position, (MetronomePosition{2, 0, 0}));
}

TEST(Metronome, TempoChangeAppliesFromTheNextTick) {
  Metronome m = metronome_new(48000, MetronomeSettings{});
  render(m, 100);
  metronome_update(m, MetronomeSettings{.bpm = 60.0f});
  EXPECT_EQ(m.next_tick_time, 24000.0);
  render(m, 24000);
  EXPECT_EQ(m.next_tick_time, 72000.0);
}

TEST(MetronomeSettingsSanitize, Table) {
  struct Case {
    float bpm;
    uint8_t beats, count_in;
    float want_bpm;
    uint8_t want_beats, want_count_in;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case c : {Case{10, 0, 9, 20, 1, 8}, Case{1000, 20, 8, 400, 16, 8}, Case{nan, 16, 0, 120, 16, 0},
                       Case{-inf, 3, 255, 120, 3, 8}, Case{97.5f, 7, 2, 97.5f, 7, 2}}) {
    MetronomeSettings s;
    s.bpm = c.bpm;
    s.beats = c.beats;
    s.countInBars = c.count_in;
    s.subdivision = BeatSubdivision::Swing;
    const MetronomeSettings n = metronome_settings_sanitize(s);
    EXPECT_EQ(n.bpm, c.want_bpm);
    EXPECT_EQ(n.beats, c.want_beats);
    EXPECT_EQ(n.countInBars, c.want_count_in);
    EXPECT_EQ(n.subdivision, BeatSubdivision::Swing);
    EXPECT_EQ(n.accents, default_accents());
  }
  // A new metronome sanitizes too.
  EXPECT_EQ(metronome_new(48000, MetronomeSettings{.bpm = nan}).settings.bpm, 120.0f);
}

}  // namespace
}  // namespace zv::dsp
