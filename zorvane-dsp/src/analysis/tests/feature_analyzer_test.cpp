/*
 * Feeds synthetic signals through the analyzer and checks what comes out at each stage: decimated
 * samples, onset and chroma frames, key sums, and finally tempo and key. The signal helpers return
 * interleaved stereo with both channels equal, and `fed` pushes such a signal in slices, as a
 * streaming caller would. Some tests read the analyzer's fields directly, so they depend on its
 * frame lengths and hops as well as on its results. The last two tests skip the analyzer and call
 * the tempo and key functions with hand-made input.
 */
#include "zorvane-dsp/src/analysis/feature_analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "zorvane-dsp/src/analysis/key.h"
#include "zorvane-dsp/src/analysis/tempo.h"

namespace zv::dsp {
namespace {

// Stereo clicks at `bpm`: a 5 ms decaying 2 kHz burst on every beat.
std::vector<float> clicks(double bpm, double seconds, double rate = 44100.0) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<float> out(2 * frames, 0.0f);
  // The period is kept in fractional frames and only each click's start is rounded, so rounding
  // errors do not add up. 120 bpm at 44100 Hz gives exactly 22050 frames, 140 bpm at 48000 Hz
  // about 20571.43.
  const double period = 60.0 * rate / bpm;
  const size_t len = static_cast<size_t>(0.005 * rate);
  for (double t = 0.0; t < static_cast<double>(frames); t += period) {
    const size_t s = static_cast<size_t>(std::llround(t));
    for (size_t i = 0; i < len && s + i < frames; ++i) {
      // The time constant is 1 ms, so the envelope has fallen to e^-5, under 1 %, where the 5 ms
      // burst is cut off.
      const float v = static_cast<float>(std::exp(-static_cast<double>(i) / (0.001 * rate)) *
                                         std::sin(2.0 * M_PI * 2000.0 * i / rate));
      out[2 * (s + i)] = out[2 * (s + i) + 1] = v;
    }
  }
  return out;
}

std::vector<float> stereo_sine(double freq, double seconds, double rate = 44100.0) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  std::vector<float> out(2 * frames);
  for (size_t i = 0; i < frames; ++i)
    out[2 * i] = out[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * freq * i / rate));
  return out;
}

FeatureAnalyzer fed(const std::vector<float>& s, uint32_t rate = 44100, bool keep = false) {
  FeatureAnalyzer a = feature_analyzer_new(rate, 2);
  // Collection is switched on before the first push, so that the kept frames start with the
  // signal.
  if (keep) a = feature_analyzer_keep_frames(std::move(a));
  // 8192 is even, so a slice never splits a stereo frame: each holds 4096 frames, and the last one
  // whatever remains.
  for (size_t i = 0; i < s.size(); i += 8192)
    feature_analyzer_push(a, std::span(s).subspan(i, std::min<size_t>(8192, s.size() - i)));
  return a;
}

TEST(FeatureAnalyzer, DecimationFactor) {
  struct Case {
    uint32_t rate;
    size_t e;
  };
  // The expected factors equal rate / 11025 rounded to the nearest integer, but at least 1: 96000
  // / 11025 is 8.7 and gives 9, 8000 gives 1. Rate 0 also gives 1, which keeps the analysis rate
  // at 0 / 1 = 0.
  for (const Case c : {Case{44100, 4}, Case{48000, 4}, Case{96000, 9}, Case{22050, 2}, Case{16000, 1},
                       Case{8000, 1}, Case{0, 1}}) {
    const FeatureAnalyzer a = feature_analyzer_new(c.rate, 2);
    EXPECT_EQ(a.decimation, c.e) << c.rate;
    EXPECT_DOUBLE_EQ(a.analysis_rate, c.rate / static_cast<double>(c.e)) << c.rate;
  }
}

TEST(FeatureAnalyzer, PushAveragesWholeFrames) {
  FeatureAnalyzer a = feature_analyzer_new(44100, 2);
  std::vector<float> s(44100 * 2);
  for (size_t i = 0; i < s.size(); i += 2) s[i] = 1.0f;  // left 1, right 0: every mean is 0.5
  feature_analyzer_push(a, s);
  // 44100 frames in blocks of four give 11025 analysis samples.
  EXPECT_EQ(a.analysis_count, 11025u);
  // One onset frame of 1024 samples starts every 128: 10001 / 128 is 78 whole hops, plus the first
  // frame makes 79.
  EXPECT_EQ(a.onsets.size(), (11025u - 1024) / 128 + 1);
  // `buffer_offset` is the absolute index of the first buffered sample, so offset plus buffer
  // length is always the count produced so far. The next check shows how far the buffer is
  // trimmed: up to the earlier of the two next frame starts, since both frame kinds read from the
  // same buffer.
  EXPECT_EQ(a.buffer_offset + a.buffer.size(), 11025u);
  EXPECT_EQ(a.buffer_offset, std::min(a.next_onset, a.next_chroma));
  EXPECT_FLOAT_EQ(a.buffer.back(), 0.5f);

  FeatureAnalyzer b = feature_analyzer_new(44100, 2);
  // Three whole frames and half of a fourth. The sum is 1 + 2 + ... + 6 = 21, so the lone 100 is
  // not taken in, and with three of four frames the block stays open.
  const std::vector<float> seven = {1, 2, 3, 4, 5, 6, 100};
  feature_analyzer_push(b, seven);
  EXPECT_EQ(b.block_frames, 3u);
  EXPECT_EQ(b.accumulator, 21.0f);
}

TEST(FeatureAnalyzer, OnePushGivesTheBitsOfFrameByFrame) {
  // Whole blocks in one push take the fast path, single frames the plain one: every result must agree
  // to the bit, also on signed zeros and values far apart in size.
  for (const std::uint32_t rate : {44100u, 96000u, 22050u}) {
    std::mt19937 rng(rate);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> s(2 * static_cast<std::size_t>(rate) * 3);
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = i % 7 == 0 ? -0.0f : d(rng) * (i % 5 == 0 ? 1e-6f : 1.0f);
    FeatureAnalyzer whole = feature_analyzer_keep_frames(feature_analyzer_new(rate, 2));
    FeatureAnalyzer single = feature_analyzer_keep_frames(feature_analyzer_new(rate, 2));
    feature_analyzer_push(whole, s);
    for (std::size_t i = 0; i < s.size(); i += 2) feature_analyzer_push(single, std::span(s).subspan(i, 2));
    // Sizes are asserted first because the memcmp below reads both vectors over the length of one.
    // Comparing bytes also tells -0.0 from 0.0, which == would not.
    ASSERT_EQ(whole.onsets.size(), single.onsets.size()) << rate;
    EXPECT_EQ(std::memcmp(whole.onsets.data(), single.onsets.data(), whole.onsets.size() * sizeof(float)), 0)
        << rate;
    EXPECT_EQ(std::memcmp(whole.key_sums.data(), single.key_sums.data(), sizeof whole.key_sums), 0) << rate;
    ASSERT_EQ(whole.chroma36.size(), single.chroma36.size()) << rate;
    EXPECT_EQ(std::memcmp(whole.chroma36.data(), single.chroma36.data(),
                          whole.chroma36.size() * sizeof whole.chroma36[0]),
              0)
        << rate;
  }
}

TEST(FeatureAnalyzer, PureToneChroma) {
  const FeatureAnalyzer a = fed(stereo_sine(440.0, 2.0), 44100, true);
  ASSERT_FALSE(a.chroma12.empty());
  ASSERT_EQ(a.chroma12.size(), a.chroma36.size());
  ASSERT_EQ(a.chroma12.size(), a.bass36.size());
  const auto& c12 = a.chroma12.back();
  // 440 Hz is MIDI note 69, and 69 mod 12 = 9.
  EXPECT_GT(c12[9], 0.9f * std::accumulate(c12.begin(), c12.end(), 0.0f));
  const auto& c36 = a.chroma36.back();
  EXPECT_GT(c36[28], 0.8f * std::accumulate(c36.begin(), c36.end(), 0.0f));
  EXPECT_EQ(std::max_element(a.key_sums.begin(), a.key_sums.end()) - a.key_sums.begin(), 9);

  // A2 = MIDI 45 lands in bass bin 3·9 + 1 = 28.
  const FeatureAnalyzer b = fed(stereo_sine(110.0, 2.0), 44100, true);
  const auto& b36 = b.bass36.back();
  EXPECT_EQ(std::max_element(b36.begin(), b36.end()) - b36.begin(), 28);

  // Without frame collection only the key sums advance.
  const FeatureAnalyzer c = fed(stereo_sine(440.0, 2.0));
  EXPECT_TRUE(c.chroma12.empty());
  EXPECT_EQ(c.key_sums, a.key_sums);
}

TEST(FeatureAnalyzer, Summary) {
  {
    auto r = feature_analyzer_bpm_key(fed(clicks(120.0, 30.0)));
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->bpm);
    EXPECT_EQ(*r->bpm, 120.0);
  }
  // 4.9 s gives no result at all, while 7 s gives a result that only lacks the tempo.
  EXPECT_FALSE(feature_analyzer_bpm_key(fed(clicks(120.0, 4.9))));
  {
    auto r = feature_analyzer_bpm_key(fed(clicks(120.0, 7.0)));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->bpm);  // the onset envelope is too short
  }
  {
    auto r = feature_analyzer_bpm_key(fed(std::vector<float>(2 * 44100 * 6, 0.0f)));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->bpm);
    EXPECT_FALSE(r->key);
  }
}

TEST(Tempo, OtherTempiAndRates) {
  struct Case {
    double bpm;
    uint32_t rate;
  };
  for (const Case c : {Case{90.0, 44100}, Case{140.0, 48000}}) {
    auto r = feature_analyzer_bpm_key(fed(clicks(c.bpm, 20.0, c.rate), c.rate));
    ASSERT_TRUE(r && r->bpm) << c.bpm;
    EXPECT_NEAR(*r->bpm, c.bpm, 0.15) << c.bpm;
  }
}

TEST(Tempo, NoveltyAndRejections) {
  const std::vector<float> x = {0, 0, 3, 0, 0};
  // The expected values fit subtracting a local mean and clipping at zero: three values around the
  // spike average 1, so 3 becomes 2 and its neighbours' -1 becomes 0.
  EXPECT_EQ(onset_novelty(x, 2.0), (std::vector<double>{0, 0, 2, 0, 0}));
  // 86.1328125 is 11025 / 128, the onset frames per second at 44.1 kHz input, so 3000 values last
  // about 35 s and 100 just over one.
  EXPECT_FALSE(tempo_estimate(std::vector<float>(3000, 1.0f), 86.1328125, 4.0));  // flat: no novelty
  EXPECT_FALSE(tempo_estimate(std::vector<float>(100, 1.0f), 86.1328125, 4.0));   // too short
  EXPECT_FALSE(tempo_estimate(std::vector<float>(3000, 1.0f), NAN, 4.0));
}

TEST(Key, ProfilesAndRejections) {
  const std::array<double, 12> major = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                        2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
  const std::array<double, 12> minor = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                        2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
  auto rotate = [](const std::array<double, 12>& p, int by) {
    std::array<double, 12> out;
    // Moves the tonic's weight to index `by`: for 7, out[7] = p[0]. Adding 12 keeps the index from
    // going negative, as in k = 0, where 0 - 7 + 12 = 5.
    for (int k = 0; k < 12; ++k) out[k] = p[(k - by + 12) % 12];
    return out;
  };
  auto k7 = key_detect(rotate(major, 7));
  ASSERT_TRUE(k7);
  EXPECT_EQ(musical_key_number(*k7), 7);
  auto k21 = key_detect(rotate(minor, 9));
  ASSERT_TRUE(k21);
  // Minor keys are numbered after the twelve major ones: 12 + 9 = 21.
  EXPECT_EQ(musical_key_number(*k21), 21);
  EXPECT_FALSE(key_detect({}));
  std::array<double, 12> flat;
  flat.fill(1.0);
  EXPECT_FALSE(key_detect(flat));  // zero variance: r = 0 everywhere
  std::array<double, 12> tritone{};
  tritone[0] = tritone[6] = 1.0;  // correlates at most 0.34 with any profile
  EXPECT_FALSE(key_detect(tritone));
}

}  // namespace
}  // namespace zv::dsp
