/*
 * Checks chord recognition at two levels. Synthesised progressions go through the analyzer and the
 * tuning step, which tests the whole path from samples to segments. Hand-made chroma frames go
 * straight to `chords_recognize`, where silence, durations, single qualities and the bass can be
 * set exactly.
 */
#include "zorvane-dsp/src/chords/chords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zv::dsp {
namespace {

using Q = ChordQuality;

// Stereo 44.1 kHz: each chord (MIDI notes) for `each` seconds, the progression repeated to `total` s.
// Every note has four harmonics at 0.6^(h-1).
std::vector<float> progression(const std::vector<std::vector<int>>& chords, double each, double total,
                               double detune = 0.0) {
  const double rate = 44100.0;
  const size_t frames = static_cast<size_t>(total * rate);
  std::vector<float> out(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // With 2 s per chord, t = 2.5 picks chord 1, and t = 8 wraps from 4 to chord 0 in a list of
    // four.
    const auto& chord = chords[static_cast<size_t>(t / each) % chords.size()];
    double v = 0.0;
    for (int note : chord) {
      // `detune` is in semitones. Note 45 without detuning gives 440 * 2^-2 = 110 Hz.
      const double f = 440.0 * std::pow(2.0, (note - 69 + detune) / 12.0);
      for (int h = 1; h <= 4; ++h) v += std::pow(0.6, h - 1) * std::sin(2.0 * M_PI * f * h * t);
    }
    // The harmonic amplitudes sum to 2.176, so a chord of four notes peaks at no more than 4 *
    // 2.176 * 0.08, about 0.7, and stays below full scale.
    out[2 * i] = out[2 * i + 1] = static_cast<float>(0.08 * v);
  }
  return out;
}

std::vector<ChordSegment> chart(const std::vector<float>& s, double duration) {
  // Without frame collection `feature_analyzer_chords` would return an empty list.
  FeatureAnalyzer a = feature_analyzer_keep_frames(feature_analyzer_new(44100, 2));
  for (size_t i = 0; i < s.size(); i += 8192)
    feature_analyzer_push(a, std::span(s).subspan(i, std::min<size_t>(8192, s.size() - i)));
  return feature_analyzer_chords(a, duration);
}

TEST(Chords, TriadProgression) {
  // C, Am, F, G with the bass note an octave below the root.
  const auto s =
      progression({{48, 60, 64, 67}, {45, 57, 60, 64}, {41, 53, 57, 60}, {43, 55, 59, 62}}, 2.0, 16.0);
  const auto segs = chart(s, 16.0);
  std::vector<std::pair<int, Q>> got;
  for (const auto& g : segs) {
    // No no-chord segment may appear in continuous sound; the assertion also guards the
    // dereferences below.
    ASSERT_TRUE(g.quality && g.root);
    got.emplace_back(*g.root, *g.quality);
  }
  const std::vector<std::pair<int, Q>> want = {{0, Q::Maj}, {9, Q::Min}, {5, Q::Maj}, {7, Q::Maj},
                                               {0, Q::Maj}, {9, Q::Min}, {5, Q::Maj}, {7, Q::Maj}};
  EXPECT_EQ(got, want);
  ASSERT_EQ(segs.size(), want.size());
  EXPECT_EQ(segs.front().start, 0.0);
  EXPECT_EQ(segs.back().end, 16.0);
  for (size_t i = 1; i < segs.size(); ++i) {
    // Exact equality holds because both times are set from the same value.
    EXPECT_EQ(segs[i].start, segs[i - 1].end);
    // The tolerance is a little under three hops of 1024 / 11025, about 0.093 s, since a boundary
    // can only fall on the hop grid and smoothing blurs it.
    EXPECT_NEAR(segs[i].start, 2.0 * i, 0.25) << i;
  }
}

TEST(Chords, DetunedByAThirdOfASemitone) {
  // A third of a semitone is one of the 36 fine bins, so the tuning step has to choose a neighbour
  // of the middle bin for the chords to keep their names.
  for (double detune : {-1.0 / 3.0, 1.0 / 3.0}) {
    const auto s = progression({{45, 57, 60, 64}, {41, 53, 57, 60}}, 3.0, 12.0, detune);
    const auto segs = chart(s, 12.0);
    std::vector<std::pair<int, Q>> got;
    for (const auto& g : segs)
      if (g.quality) got.emplace_back(*g.root, *g.quality);
    const std::vector<std::pair<int, Q>> want = {{9, Q::Min}, {5, Q::Maj}, {9, Q::Min}, {5, Q::Maj}};
    EXPECT_EQ(got, want) << detune;
  }
}

TEST(Chords, EmptyAndSilentInputs) {
  EXPECT_EQ(chords_recognize({}, {}, 0.1, 0.09, 12.5),
            (std::vector<ChordSegment>{{0.0, 12.5, std::nullopt, std::nullopt}}));
  EXPECT_TRUE(chords_recognize({}, {}, 0.1, 0.09, 0.0).empty());

  // Frames were pushed but not collected, so the list is empty even though the duration is
  // positive.
  FeatureAnalyzer plain = feature_analyzer_new(44100, 2);
  const std::vector<float> s(2 * 44100, 0.1f);
  feature_analyzer_push(plain, s);
  EXPECT_TRUE(feature_analyzer_chords(plain, 1.0).empty());

  const std::vector<Chroma12> silence(40, Chroma12{});
  EXPECT_EQ(chords_recognize(silence, {}, 0.1, 0.09, 4.0),
            (std::vector<ChordSegment>{{0.0, 4.0, std::nullopt, std::nullopt}}));
  // A duration short of the last start: the segment ends at its own start.
  Chroma12 c{};
  c[0] = c[4] = c[7] = 1.0f;
  std::vector<Chroma12> frames(30, Chroma12{});
  // The chord begins at frame 10, which is 10 * 0.09 + 0.1 = 1.0 s and so past the duration of 0.5
  // s.
  for (size_t t = 10; t < 30; ++t) frames[t] = c;
  const auto segs = chords_recognize(frames, {}, 0.1, 0.09, 0.5);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_FALSE(segs[0].quality);
  EXPECT_EQ(segs[1].quality, Q::Maj);
  EXPECT_EQ(segs[1].root, 0);
  EXPECT_EQ(segs[1].end, segs[1].start);
}

TEST(Chords, QualitiesAndBass) {
  struct Case {
    std::vector<int> pcs;
    int root;
    Q quality;
  };
  const Case cases[] = {{{0, 4, 7, 10}, 0, Q::Dom7},
                        {{2, 5, 9, 0}, 2, Q::Min7},
                        {{11, 2, 5}, 11, Q::Dim},
                        {{7, 0, 2}, 7, Q::Sus4}};
  for (const Case& k : cases) {
    Chroma12 c{};
    for (int pc : k.pcs) c[pc] = 1.0f;
    // Identical frames leave no reason to change state, hence the single segment.
    const std::vector<Chroma12> frames(20, c);
    const auto segs = chords_recognize(frames, {}, 0.1, 0.09, 2.0);
    ASSERT_EQ(segs.size(), 1u) << k.root;
    EXPECT_EQ(segs[0].root, k.root);
    EXPECT_EQ(segs[0].quality, k.quality) << k.root;
  }
  // C6 and Am7 share their notes; the bass decides.
  Chroma12 c{};
  c[0] = c[4] = c[7] = c[9] = 1.0f;
  const std::vector<Chroma12> frames(20, c);
  Chroma12 bass_a{};
  // All bass weight on pitch class 9 adds 0.3 to the chords rooted there and nothing to those
  // rooted on 0.
  bass_a[9] = 1.0f;
  const auto segs = chords_recognize(frames, std::vector<Chroma12>(20, bass_a), 0.1, 0.09, 2.0);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].root, 9);
}

}  // namespace
}  // namespace zv::dsp
