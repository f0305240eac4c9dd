/*
 * Checks the whole repair chain by its two output streams, what was kept and what was taken away,
 * and by its statistics. The tests build a processor with make, push generated stereo signals
 * through run, and compare the result with the input or with the signal before the damage was
 * added. Because run flushes before it finishes, output frame i lines up with input frame i, and
 * the comparisons index both directly. A processor carries filter and buffer state, so each signal
 * gets a new one.
 */
#include "zorvane-dsp/src/repair/processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "zorvane-dsp/src/repair/listener.h"
#include "zorvane-dsp/src/repair/sections.h"
#include "zorvane-dsp/src/repair/tests/signals.h"

namespace zv::dsp {
namespace {

struct Output {
  std::vector<float> repaired, removed;
  RepairProcessorStats stats;
};

// A refused rate is only recorded as a failure here and value() is still called, so tests of
// refusal call repair_processor_new directly.
RepairProcessor make(const RepairStages& st, std::span<const float> profile = {}, uint32_t fs = 44100) {
  auto r = repair_processor_new(fs, st, profile);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// Streams the input in uneven blocks, flushes and finishes.
Output run(RepairProcessor& rp, const std::vector<float>& in) {
  Output o;
  // An even step keeps every block starting on a left sample, while 777 frames fit no power-of-two
  // hop, so stage frames straddle the blocks.
  const size_t step = 2 * 777;
  for (size_t at = 0; at < in.size(); at += step) {
    repair_processor_process(rp, std::span<const float>(in).subspan(at, std::min(step, in.size() - at)),
                             o.repaired, o.removed);
  }
  repair_processor_flush(rp, o.repaired, o.removed);
  o.stats = repair_processor_finish(rp);
  return o;
}

// Walks the length of a, so b must be at least as long.
float max_abs_diff(const std::vector<float>& a, const std::vector<float>& b) {
  float e = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) e = std::max(e, std::fabs(a[i] - b[i]));
  return e;
}

TEST(RepairProcessor, WithoutStagesTheInputPassesBitForBit) {
  RepairProcessor rp = make(RepairStages{});
  EXPECT_EQ(rp.latency(), 0u);
  std::vector<float> in = test::stereo_sine(440.0, 0.5, 44100.0, 5000);
  test::add_noise(in, 0.1f, 2);
  in.push_back(0.25f);  // a trailing odd sample is ignored
  const Output o = run(rp, in);
  in.pop_back();
  EXPECT_EQ(o.repaired, in);
  EXPECT_EQ(o.removed, std::vector<float>(in.size(), 0.0f));
  ASSERT_TRUE(o.stats.removedDb.has_value());
  // Nothing was removed from an audible input, which reports the -150 floor; the silent input
  // further down has no level to compare with and reports no value.
  EXPECT_EQ(*o.stats.removedDb, -150.0f);

  // Silence: no level at all, no runs. An empty slice appends nothing.
  RepairStages st;
  st.clicks = 0.5f;
  st.crackle = 0.5f;
  RepairProcessor quiet = make(st);
  std::vector<float> a, b;
  repair_processor_process(quiet, {}, a, b);
  EXPECT_TRUE(a.empty() && b.empty());
  const Output s = run(quiet, std::vector<float>(2 * 10000, 0.0f));
  EXPECT_EQ(s.repaired.size(), 2u * 10000);
  EXPECT_FALSE(s.stats.removedDb.has_value());
  EXPECT_EQ(s.stats.clicks, 0u);
  EXPECT_EQ(s.stats.crackle, 0u);
}

TEST(RepairProcessor, AllStagesKeepTheTimelineAligned) {
  // One second of noise at the same level as the noise added to the sine below, so the profile
  // fits the signal under test.
  std::vector<float> noise(2 * 44100, 0.0f);
  test::add_noise(noise, 1e-4f, 30);
  RepairListener ls = repair_listener_new(44100, true, std::nullopt);
  repair_listener_push(ls, noise);
  const std::vector<float> profile = repair_listener_finish(std::move(ls)).noiseProfile;

  RepairStages st;
  st.clicks = 0.5f;
  st.crackle = 0.5f;
  st.noiseReductionDb = 10.0f;
  st.hissReductionDb = 6.0f;
  st.fromHz = 8000.0f;
  RepairProcessor rp = make(st, profile);
  EXPECT_TRUE(rp.has_spectral());
  // The delays of the stages add up: 2224 for clicks, 2136 for crackle and 2048 for the denoiser.
  EXPECT_EQ(rp.latency(), 6408u);

  // A 1 kHz sine well above the noise: a one-frame shift would show as an error of about 0.07.
  std::vector<float> in = test::stereo_sine(1000.0, 0.5, 44100.0, 30000);
  test::add_noise(in, 1e-4f, 31);
  const Output o = run(rp, in);
  ASSERT_EQ(o.repaired.size(), in.size());
  ASSERT_EQ(o.removed.size(), in.size());
  EXPECT_LT(max_abs_diff(o.repaired, in), 0.01f);
  // The removed stream is dry minus repaired, frame for frame.
  for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(o.removed[i], in[i] - o.repaired[i]) << i;
  // The latency is drained once: a second flush adds nothing.
  std::vector<float> a, b;
  repair_processor_flush(rp, a, b);
  EXPECT_TRUE(a.empty() && b.empty());
}

TEST(RepairProcessor, OneSpikeIsOneRepairedClick) {
  const std::vector<float> clean = test::stereo_sine(441.0, 0.5, 44100.0, 20000);
  std::vector<float> in = clean;
  in[2 * 9000 + 1] += 0.5f;
  RepairStages st;
  st.clicks = 0.5f;
  RepairProcessor rp = make(st);
  EXPECT_EQ(rp.latency(), 2224u);
  const Output o = run(rp, in);
  EXPECT_EQ(o.stats.clicks, 1u);
  EXPECT_EQ(o.stats.crackle, 0u);
  EXPECT_LE(max_abs_diff(o.repaired, clean), 0.01f);
  ASSERT_TRUE(o.stats.removedDb.has_value());
  // What was removed is the spike (about 0.5 at frame 9000, right channel).
  EXPECT_NEAR(o.removed[2 * 9000 + 1], 0.5f, 0.01f);
  // Channels are repaired separately, so the left one must be exactly untouched, not merely close.
  EXPECT_EQ(o.removed[2 * 9000], 0.0f);
}

TEST(RepairProcessor, RumbleRemovesTheLowPartAndSumsBackToTheAllPass) {
  RepairStages st;
  st.rumbleOn = true;
  st.cutoffHz = 100.0f;
  Biquad ap;  // the dry path's all-pass at the cutoff
  {
    const double w = 2.0 * std::acos(-1.0) * 100.0 / 44100.0, alpha = std::sin(w) / std::sqrt(2.0);
    // The numerator is the denominator reversed (b0 = a2, b1 = a1, b2 = 1), which gives unit gain
    // at every frequency and shifts only the phase. Here a1 is about -1.980 and a2 about 0.980.
    // The two streams of the crossover therefore add up to this filtered input and not to the
    // input itself.
    ap.b0 = ap.a2 = (1.0 - alpha) / (1.0 + alpha);
    ap.b1 = ap.a1 = -2.0 * std::cos(w) / (1.0 + alpha);
    ap.b2 = 1.0;
  }
  // 25 Hz, two octaves below the cutoff, goes to the removed stream (fourth order: about -48 dB left);
  // 1 kHz stays in the repaired one.
  struct Case {
    double freq;
    double max_repaired, min_repaired;
  };
  for (const Case c : {Case{25.0, 0.005, 0.0}, Case{1000.0, 0.401, 0.399}}) {
    const std::vector<float> in = test::stereo_sine(c.freq, 0.4, 44100.0, 44100);
    RepairProcessor rp = make(st);
    EXPECT_TRUE(rp.has_rumble());
    EXPECT_EQ(rp.latency(), 0u);
    const Output o = run(rp, in);
    // The reference filter keeps state between frames, so it starts anew for each case and must
    // see the frames in order.
    std::vector<Biquad> dry{ap};
    double peak = 0.0;
    for (size_t i = 0; i < 44100; ++i) {
      float l = in[2 * i], r = in[2 * i + 1];
      sections_run(dry, l, r);
      ASSERT_NEAR(o.repaired[2 * i] + o.removed[2 * i], l, 1e-6f) << i;
      ASSERT_NEAR(o.repaired[2 * i + 1] + o.removed[2 * i + 1], r, 1e-6f) << i;
      // Skips the first half second, where the filter is still settling and would raise the peak.
      if (i >= 22050) peak = std::max(peak, double(std::fabs(o.repaired[2 * i])));
    }
    EXPECT_LT(peak, c.max_repaired) << c.freq;
    EXPECT_GT(peak, c.min_repaired) << c.freq;
  }

  // Cutoffs are held to 10 .. 500 Hz.
  const std::vector<float> in = test::stereo_sine(300.0, 0.4, 44100.0, 8000);
  for (auto [outside, edge] : {std::pair{5.0f, 10.0f}, std::pair{800.0f, 500.0f}}) {
    RepairStages a = st, b = st;
    a.cutoffHz = outside;
    b.cutoffHz = edge;
    RepairProcessor pa = make(a), pb = make(b);
    EXPECT_EQ(run(pa, in).repaired, run(pb, in).repaired) << outside;
  }
  // Guards the equalities above: if the cutoff were ignored they would hold as well, so two
  // cutoffs inside the range must differ.
  RepairStages c = st;
  c.cutoffHz = 200.0f;
  RepairProcessor pc = make(c), pd = make(st);
  EXPECT_NE(run(pc, in).repaired, run(pd, in).repaired);
}

TEST(RepairProcessor, HumNotchesFollowTheSettings) {
  RepairStages st;
  st.humOn = true;
  st.mainsHz = 60.0f;
  st.harmonics = 12;
  EXPECT_EQ(make(st).notch_count(), 12u);
  // The limit at this rate is 450 Hz: the seventh harmonic of 60 Hz lies at 420 and fits, the
  // eighth at 480 does not.
  EXPECT_EQ(make(st, {}, 1000).notch_count(), 7u);
  st.harmonics = 0;
  // Zero harmonics still leaves the notch at the mains frequency itself.
  EXPECT_EQ(make(st).notch_count(), 1u);

  // A 50 Hz hum with harmonics under a tone: the hum goes to the removed stream.
  st.mainsHz = 50.0f;
  st.harmonics = 4;
  std::vector<float> in(2 * 88200);
  for (size_t i = 0; i < 88200; ++i) {
    float x = test::sine_at(1000.0, 0.3, 44100.0, i);
    for (int h = 1; h <= 4; ++h) x += test::sine_at(50.0 * h, 0.05, 44100.0, i);
    in[2 * i] = in[2 * i + 1] = x;
  }
  RepairProcessor rp = make(st);
  const Output o = run(rp, in);
  double err = 0.0;
  // The first second is left out while the narrow notches settle. Comparing sample by sample with
  // the tone also catches a phase shift, which a level check would miss.
  for (size_t i = 44100; i < 88200; ++i) {
    err = std::max(err, double(std::fabs(o.repaired[2 * i] - test::sine_at(1000.0, 0.3, 44100.0, i))));
  }
  EXPECT_LT(err, 0.01);
  ASSERT_TRUE(o.stats.removedDb.has_value());
}

TEST(RepairProcessor, RefusesRatesItCannotServe) {
  for (uint32_t fs : {0u, 999u, 400000u, 4294967295u}) {
    auto r = repair_processor_new(fs, RepairStages{}, {});
    ASSERT_FALSE(r.ok()) << fs;
    EXPECT_EQ(r.error().code, "audio.unsupported");
  }
  RepairStages st;
  // Both repair stages at full strength must still be accepted at the highest rate that is served.
  st.clicks = 1.0f;
  st.crackle = 1.0f;
  auto hi = repair_processor_new(384000, st, {});
  ASSERT_TRUE(hi.ok());
}

// A measurement rather than a target: a sine with 50 clicks per second of varied width, both stages on.
TEST(RepairProcessor, VinylLikeClicksMeasurement) {
  const size_t frames = 3 * 44100;
  // Music-like material: two tones and a little noise, so that the model cannot predict it perfectly.
  std::vector<float> clean = test::stereo_sine(440.0, 0.3, 44100.0, frames);
  for (size_t i = 0; i < frames; ++i) {
    clean[2 * i] += test::sine_at(1234.5, 0.1, 44100.0, i);
    clean[2 * i + 1] += test::sine_at(987.0, 0.1, 44100.0, i, 1.0);
  }
  test::add_noise(clean, 0.002f, 78);
  std::vector<float> in = clean;
  test::Noise rng(77);
  for (int k = 0; k < 150; ++k) {
    // Clicks start 882 frames apart, which is 50 per second. The latest start in a slot is 699 and
    // the longest click lasts 60 frames, so it ends by frame 758 and never runs into the next.
    const size_t at = static_cast<size_t>(k) * 882 + rng.below(600) + 100;
    const size_t width = 1 + rng.below(60);
    const float amp = 0.1f + 0.5f * std::fabs(rng.next());
    const int ch = static_cast<int>(rng.below(3));  // left, right or both
    for (size_t w = 0; w < width && at + w < frames; ++w) {
      // Fades the click linearly without reaching zero: a width of 3 is scaled by 1, 0.75 and 0.5.
      const float v = amp * rng.next() * (1.0f - float(w) / float(width + 1));
      if (ch != 1) in[2 * (at + w)] += v;
      if (ch != 0) in[2 * (at + w) + 1] += v;
    }
  }
  RepairStages st;
  st.clicks = 0.5f;
  st.crackle = 0.5f;
  RepairProcessor rp = make(st);
  const Output o = run(rp, in);
  double click_energy = 0.0, left_energy = 0.0, sine_energy = 0.0, sine_change = 0.0;
  for (size_t i = 0; i < in.size(); ++i) {
    const double c = in[i] - clean[i];
    click_energy += c * c;
    const double rest = o.repaired[i] - clean[i];
    // Summed over all samples, so harm done outside the clicks also lowers the removed share,
    // which would turn negative if the repair added more error than the clicks did.
    left_energy += rest * rest;
    // An exact comparison works because untouched samples are plain copies of the clean ones.
    if (c == 0.0) {  // samples no click touched: how much the repair changed the sine there
      sine_energy += double(clean[i]) * clean[i];
      sine_change += rest * rest;
    }
  }
  const double removed_share = 1.0 - left_energy / click_energy;
  // The lower bound keeps the logarithm finite when nothing outside the clicks changed; that case
  // reads -300 dB.
  const double change_db = 10.0 * std::log10(std::max(sine_change / sine_energy, 1e-30));
  std::printf(
      "vinyl-like: %llu click runs, %llu crackle runs, %.3f %% of click energy removed, "
      "sine outside the clicks changed at %.1f dB\n",
      static_cast<unsigned long long>(o.stats.clicks), static_cast<unsigned long long>(o.stats.crackle),
      100.0 * removed_share, change_db);
  RecordProperty("click_energy_removed_percent", std::to_string(100.0 * removed_share));
  RecordProperty("sine_change_db", std::to_string(change_db));
  EXPECT_GT(removed_share, 0.5);
  EXPECT_GT(o.stats.clicks + o.stats.crackle, 0u);
}

}  // namespace
}  // namespace zv::dsp
