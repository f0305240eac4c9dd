/*
 * Tests the whole-song analyzer from creation to report, and separately the free functions for
 * loudness range and tempo. The analyzer tests share one path: make creates it, feed streams the
 * samples in blocks, and finish consumes it and returns the report. Their signals are simple
 * enough for the results to be known beforehand: nothing, silence, a sine and a constant with one
 * NaN. The tempo tests need no audio and build their points by hand.
 */
#include "zorvane-dsp/src/music/music_analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zv::dsp {
namespace {

// For rates that must be accepted; refusals are tested on music_analyzer_new directly.
MusicAnalyzer make(uint32_t rate) {
  auto r = music_analyzer_new(rate);
  EXPECT_TRUE(r.ok()) << rate;
  return std::move(r).value();
}

// Blocks of 8192 samples are 4096 stereo frames. The even size matters, since an odd block would
// lose its trailing sample and swap the channels after it.
void feed(MusicAnalyzer& a, const std::vector<float>& s) {
  for (size_t i = 0; i < s.size(); i += 8192)
    music_analyzer_push(a, std::span(s).subspan(i, std::min<size_t>(8192, s.size() - i)));
}

// Takes the analyzer by value, so a test moves its own in and must not use it afterwards.
MusicReportValues finish(MusicAnalyzer a) {
  auto r = music_analyzer_finish(std::move(a));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().detail);
  return std::move(r).value();
}

TEST(MusicAnalyzer, CreationAndRates) {
  // 50000 and 50001 pin both sides of the rate at which the transform size doubles.
  for (uint32_t rate : {44100u, 48000u, 50000u}) EXPECT_EQ(make(rate).n, 8192u) << rate;
  for (uint32_t rate : {50001u, 88200u, 96000u}) EXPECT_EQ(make(rate).n, 16384u) << rate;
  const MusicAnalyzer a = make(44100);
  // At 44100 Hz a bin is about 5.38 Hz wide, so the first bin at or above 44 Hz is 9. Each end
  // equals the next start, so no bin counts in two bands.
  const std::array<std::pair<size_t, size_t>, 8> bins = {
      {{9, 17}, {17, 33}, {33, 66}, {66, 132}, {132, 263}, {263, 526}, {526, 1051}, {1051, 2102}}};
  EXPECT_EQ(a.octave_bins, bins);
  EXPECT_TRUE(music_analyzer_new(8000).ok());
  for (uint32_t rate : {0u, 4u, 7999u}) {
    auto r = music_analyzer_new(rate);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "audio.unsupported");
  }
}

TEST(MusicAnalyzer, NothingPushed) {
  MusicAnalyzer a = make(44100);
  // Three stereo frames and one odd sample; the 0.9 must leave no trace in the counts.
  const std::vector<float> seven = {0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f, 0.9f};
  music_analyzer_push(a, seven);
  EXPECT_EQ(a.total_frames, 3u);
  EXPECT_EQ(a.mono_fill, 3u);
  EXPECT_EQ(a.features.block_frames, 3u);

  // A second, fresh analyzer: finishing without input must give a complete report and no error.
  const auto r = finish(make(44100));
  EXPECT_EQ(r.duration, 0.0);
  EXPECT_TRUE(r.tempo.empty());
  EXPECT_TRUE(r.changes.empty());
  EXPECT_TRUE(r.chords.empty());
  EXPECT_TRUE(r.dynamics.loudness.empty());
  ASSERT_EQ(r.sections.size(), 1u);
  EXPECT_EQ(r.sections[0], (MusicSection{0.0, 0.0, 0, std::nullopt}));
  for (const auto& b : r.spectrum.bands_db) {
    ASSERT_TRUE(b);  // all 31 bands lie below 22.05 kHz
    EXPECT_EQ(*b, 0.0f);
  }
  EXPECT_EQ(r.spectrum.low + r.spectrum.mid + r.spectrum.high + r.spectrum.centroid_hz, 0.0f);
  EXPECT_FALSE(r.spectrum.sharp_cutoff);
  EXPECT_NEAR(r.spectrum.upper_hz, 20158.7f, 0.1f);
  EXPECT_EQ(r.dynamics.sample_peak_db, -160.0);
  EXPECT_EQ(r.dynamics.true_peak_db, -160.0);
  EXPECT_EQ(r.dynamics.rms_db, -160.0);
  EXPECT_EQ(r.dynamics.crest_db, 0.0);
}

TEST(MusicAnalyzer, OneMinuteOfSilence) {
  MusicAnalyzer a = make(44100);
  feed(a, std::vector<float>(2 * 44100 * 60, 0.0f));
  const auto r = finish(std::move(a));
  EXPECT_EQ(r.duration, 60.0);
  EXPECT_FALSE(r.bpm);
  EXPECT_FALSE(r.key);
  ASSERT_EQ(r.tempo.size(), 16u);
  for (const auto& p : r.tempo) EXPECT_FALSE(p.bpm);
  EXPECT_TRUE(r.changes.empty());
  EXPECT_FALSE(r.dynamics.integrated);
  EXPECT_FALSE(r.dynamics.range_lu);
  // Silence still gets one entry per second; the entries themselves are absent.
  ASSERT_EQ(r.dynamics.loudness.size(), 60u);
  for (const auto& l : r.dynamics.loudness) EXPECT_FALSE(l);
  EXPECT_EQ(r.dynamics.sample_peak_db, -160.0);
  EXPECT_EQ(r.dynamics.true_peak_db, -160.0);
  EXPECT_EQ(r.dynamics.rms_db, -160.0);
  EXPECT_EQ(r.dynamics.crest_db, 0.0);
  ASSERT_FALSE(r.sections.empty());
  EXPECT_EQ(r.sections.back().end, 60.0);
}

TEST(MusicAnalyzer, FullScaleSine) {
  MusicAnalyzer a = make(48000);
  std::vector<float> s(2 * 48000 * 4);
  // A cycle is 48 samples, so sample 12 falls on the crest and the sample peak is 0 dB.
  for (size_t i = 0; i < s.size() / 2; ++i)
    s[2 * i] = s[2 * i + 1] = static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
  feed(a, s);
  const auto r = finish(std::move(a));
  // Peak over RMS of a sine is √2, or 20·log10(√2) = 3.0103 dB.
  EXPECT_NEAR(r.dynamics.crest_db, 3.0103, 0.01);
  EXPECT_NEAR(r.dynamics.sample_peak_db, 0.0, 1e-4);
  ASSERT_TRUE(r.spectrum.bands_db[17]);
  EXPECT_EQ(*r.spectrum.bands_db[17], 0.0f);
  EXPECT_GT(r.spectrum.mid, 0.99f);
  EXPECT_NEAR(r.spectrum.centroid_hz, 1000.0f, 20.0f);
  EXPECT_EQ(r.dynamics.loudness.size(), 4u);
  // Entry 1 belongs to the end of second 2, entry 3 to the end of second 4.
  EXPECT_FALSE(r.dynamics.loudness[1]);  // the short-term window needs 3 s
  ASSERT_TRUE(r.dynamics.loudness[3]);
}

TEST(MusicAnalyzer, NonFiniteValuesFailTheReport) {
  MusicAnalyzer a = make(44100);
  std::vector<float> s(2 * 44100, 0.25f);
  // A single bad sample, in the left channel of frame 500, is enough to spoil the report.
  s[1000] = NAN;
  feed(a, s);
  auto r = music_analyzer_finish(std::move(a));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "json.error");
}

TEST(MusicAnalyzer, LoudnessRange) {
  // The NaN and -80 values drop out first. The energy mean of the rest is about -22 LUFS, so the
  // relative gate near -42 passes both groups, and the percentiles land on -26 and -20.
  std::vector<float> st(50, -20.0f);
  st.insert(st.end(), 50, -26.0f);
  st.insert(st.end(), 30, NAN);
  st.insert(st.end(), 30, -80.0f);  // under the absolute gate
  EXPECT_EQ(music_loudness_range(st), 6.0);
  // One value short of the minimum of ten.
  EXPECT_FALSE(music_loudness_range(std::vector<float>(9, -20.0f)));
  std::vector<float> gated(20, -20.0f);
  for (size_t i = 0; i < 12; ++i) gated[i] = -45.0f;  // 25 LU under: only 8 values pass the relative gate
  EXPECT_FALSE(music_loudness_range(gated));
}

TEST(MusicTempo, FoldPointsAndChanges) {
  EXPECT_EQ(music_tempo_fold(250.0, 120.0), 125.0);
  // The upper limit for 120 is about 169.7, so 170 is only just halved; 85 then lies just above
  // the lower limit of 84.85.
  EXPECT_EQ(music_tempo_fold(170.0, 120.0), 85.0);
  EXPECT_EQ(music_tempo_fold(55.0, 120.0), 110.0);

  auto raw = [](std::vector<std::optional<double>> bpms) {
    std::vector<RawTempoPoint> out;
    // Times start at 6 s and step by 3 s, the spacing also used for the change cases below.
    for (size_t i = 0; i < bpms.size(); ++i) out.push_back(RawTempoPoint{bpms[i], 6.0 + 3.0 * i});
    return out;
  };
  auto bpms = [](const std::vector<TempoPoint>& p) {
    std::vector<std::optional<double>> out;
    for (const auto& x : p) out.push_back(x.bpm);
    return out;
  };
  const std::optional<double> none;
  // A median of three needs a majority of present values; of two present out of three the larger wins.
  EXPECT_EQ(bpms(music_tempo_points(raw({120.0, 150.0, 120.0}))),
            (std::vector<std::optional<double>>{150.0, 120.0, 150.0}));
  // The gap is filled from its neighbours: 120 and 90 are two of three, and the larger is taken.
  EXPECT_EQ(bpms(music_tempo_points(raw({120.0, 120.0, none, 90.0, 90.0}))),
            (std::vector<std::optional<double>>{120.0, 120.0, 120.0, 90.0, 90.0}));
  // The first window holds only two points, and one value of two is no majority.
  EXPECT_EQ(bpms(music_tempo_points(raw({120.0, none, none}))),
            (std::vector<std::optional<double>>{none, none, none}));
  EXPECT_EQ(bpms(music_tempo_points(raw({120.04}))), (std::vector<std::optional<double>>{120.0}));

  struct Case {
    const char* name;
    std::vector<std::optional<double>> points;
    std::vector<TempoChange> changes;
  };
  // The third point lies at 12 s, hence the expected 10.5 s. In the first case the second point
  // sits exactly on the tolerance; in the blip case 126 is 5 % off, but stands alone.
  const Case cases[] = {
      {"4 % is the same run", {120.0, 124.8, 124.8, 124.8}, {}},
      {"over 4 % is a change", {120.0, 120.0, 125.0, 125.0}, {{10.5, 120.0, 125.0}}},
      {"one-point blip absorbed", {120.0, 120.0, 126.0, 120.0, 120.0}, {}},
      {"steady to steady", {100.04, 100.04, 130.0, 130.0}, {{10.5, 100.0, 130.0}}},
      {"steady to none", {100.0, 100.0, none, none}, {{10.5, 100.0, none}}},
      {"none to steady at the start", {none, none, 100.0, 100.0}, {{10.5, none, 100.0}}},
  };
  for (const Case& c : cases) {
    std::vector<TempoPoint> pts;
    // Built directly, without music_tempo_points, whose median would smooth the blip away before
    // the run logic saw it.
    for (size_t i = 0; i < c.points.size(); ++i) pts.push_back(TempoPoint{6.0 + 3.0 * i, c.points[i]});
    EXPECT_EQ(music_tempo_changes(pts), c.changes) << c.name;
  }
  // Two absent points make a real run, not a blip. The steady run starts at 2.0 s, giving 0.5 s.
  std::vector<TempoPoint> early = {{1.0, std::nullopt}, {1.0, std::nullopt}, {2.0, 90.0}, {3.0, 90.0}};
  const auto ch = music_tempo_changes(early);
  ASSERT_EQ(ch.size(), 1u);
  EXPECT_EQ(ch[0].time, 0.5);
  // Here the run starts at 1.0 s, and the result of -0.5 s is clamped to zero.
  early = {{0.5, std::nullopt}, {0.5, std::nullopt}, {1.0, 90.0}, {1.2, 90.0}};
  EXPECT_EQ(music_tempo_changes(early)[0].time, 0.0);
}

}  // namespace
}  // namespace zv::dsp
