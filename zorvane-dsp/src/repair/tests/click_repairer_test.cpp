#include "zorvane-dsp/src/repair/click_repairer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zorvane-dsp/src/repair/tests/signals.h"

namespace zv::dsp {
namespace {

using test::stereo_sine;

ClickRepairer make(uint32_t fs, float theta, float ms) {
  auto r = click_repairer_new(fs, theta, ms);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// Runs a whole interleaved stereo signal through the repairer, drains it with zero frames, and returns
// the output aligned with the input (the latency removed).
std::vector<float> run(ClickRepairer& cr, const std::vector<float>& in) {
  std::vector<float> out;
  const size_t frames = in.size() / 2;
  const size_t d = cr.latency();
  for (size_t i = 0; i < frames + d; ++i) {
    const float l = i < frames ? in[2 * i] : 0.0f;
    const float r = i < frames ? in[2 * i + 1] : 0.0f;
    const RepairFrame f = click_repairer_process(cr, l, r);
    if (i >= d) {
      out.push_back(f.l);
      out.push_back(f.r);
    }
  }
  return out;
}

TEST(ClickRepairer, SizesFollowTheRate) {
  struct Case {
    uint32_t fs;
    float ms;
    size_t order, max_run, size, latency, block;
  };
  const Case cases[] = {
      {44100, 2.5f, 29, 110, 2290, 2224, 2048}, {44100, 0.5f, 29, 22, 2202, 2136, 2048},
      {48000, 2.5f, 32, 120, 2312, 2240, 2048}, {96000, 2.5f, 64, 240, 4608, 4472, 4096},
      {8000, 0.5f, 24, 4, 2164, 2108, 2048},
  };
  for (const auto& c : cases) {
    ClickRepairer cr = make(c.fs, 8.0f, c.ms);
    EXPECT_EQ(cr.order(), c.order) << c.fs;
    EXPECT_EQ(cr.max_run(), c.max_run) << c.fs;
    EXPECT_EQ(cr.buffer_size(), c.size) << c.fs;
    EXPECT_EQ(cr.latency(), c.latency) << c.fs;
    EXPECT_EQ(cr.block_size(), c.block) << c.fs;
    EXPECT_EQ(cr.history(), 2 * c.order + 8) << c.fs;
  }
}

TEST(ClickRepairer, RefusesRatesItCannotServe) {
  for (uint32_t fs : {0u, 999u, 384001u, 4000000000u}) {
    auto r = click_repairer_new(fs, 8.0f, 2.5f);
    ASSERT_FALSE(r.ok()) << fs;
    EXPECT_EQ(r.error().code, "audio.unsupported");
  }
  EXPECT_TRUE(click_repairer_new(1000, 8.0f, 2.5f).ok());
  EXPECT_TRUE(click_repairer_new(384000, 8.0f, 2.5f).ok());
  // A run long enough to need an enormous interpolation matrix is refused too.
  EXPECT_FALSE(click_repairer_new(384000, 8.0f, 1000.0f).ok());
}

TEST(ClickRepairer, CleanInputPassesUnchangedAfterTheLatency) {
  ClickRepairer cr = make(44100, 12.0f, 2.5f);
  std::vector<float> in = stereo_sine(441.0, 0.5, 44100.0, 3 * 44100 / 2);
  test::add_noise(in, 1e-3f, 7);
  const size_t d = cr.latency();
  // The first D outputs are zero frames, then the input comes out bit for bit.
  for (size_t i = 0; i < in.size() / 2; ++i) {
    const RepairFrame f = click_repairer_process(cr, in[2 * i], in[2 * i + 1]);
    if (i < d) {
      ASSERT_EQ(f.l, 0.0f);
      ASSERT_EQ(f.r, 0.0f);
    } else {
      ASSERT_EQ(f.l, in[2 * (i - d)]) << i;
      ASSERT_EQ(f.r, in[2 * (i - d) + 1]) << i;
    }
  }
  EXPECT_EQ(cr.repaired_runs(), 0u);

  ClickRepairer silent = make(44100, 3.0f, 0.5f);
  const std::vector<float> zeros(2 * 10000, 0.0f);
  EXPECT_EQ(run(silent, zeros), zeros);
  EXPECT_EQ(silent.repaired_runs(), 0u);
}

// Largest error against the clean signal in one channel over the whole output.
float max_error(const std::vector<float>& out, const std::vector<float>& clean, int ch) {
  float e = 0.0f;
  for (size_t i = ch; i < out.size(); i += 2) e = std::max(e, std::fabs(out[i] - clean[i]));
  return e;
}

TEST(ClickRepairer, SingleSpikeIsReplacedByTheSinesContinuation) {
  const std::vector<float> clean = stereo_sine(441.0, 0.5, 44100.0, 20000);
  struct Case {
    size_t frame;
    bool both;
    uint64_t runs;
  };
  // Frames 2048 and 4096 are the first samples of the second and third blocks.
  for (const Case c :
       {Case{5000, false, 1}, Case{5000, true, 2}, Case{2048, false, 1}, Case{4096, true, 2}}) {
    std::vector<float> in = clean;
    in[2 * c.frame] += 0.5f;
    if (c.both) in[2 * c.frame + 1] += 0.5f;
    ClickRepairer cr = make(44100, 12.0f, 2.5f);
    const std::vector<float> out = run(cr, in);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(cr.repaired_runs(), c.runs) << c.frame;
    EXPECT_LE(max_error(out, clean, 0), 0.01f) << c.frame;
    if (c.both) {
      EXPECT_LE(max_error(out, clean, 1), 0.01f) << c.frame;
    } else {
      // The untouched channel comes out bit for bit.
      for (size_t i = 1; i < out.size(); i += 2) ASSERT_EQ(out[i], in[i]) << i;
    }
    // Away from the spike's gap nothing changes.
    for (size_t i = 0; i < out.size() / 2; ++i) {
      if (i + 1 < c.frame || i > c.frame + 1 + 110) {
        ASSERT_EQ(out[2 * i], in[2 * i]) << i;
      }
    }
  }
}

TEST(ClickRepairer, GapNeverReachesBackIntoAlreadyPassedHistory) {
  EXPECT_EQ(click_gap_start(100, 66), 99u);
  EXPECT_EQ(click_gap_start(67, 66), 66u);
  // A run found at the block's first sample keeps the previous sample as known.
  EXPECT_EQ(click_gap_start(66, 66), 66u);
}

TEST(ClickRepairer, ManyClicksOfVariedWidthAreRemoved) {
  const size_t frames = 44100;
  const std::vector<float> clean = stereo_sine(330.0, 0.3, 44100.0, frames);
  std::vector<float> in = clean;
  test::Noise rng(3);
  for (int k = 0; k < 20; ++k) {
    const size_t at = 3000 + static_cast<size_t>(k) * 2000 + rng.below(500);
    const size_t width = 1 + rng.below(8);
    for (size_t w = 0; w < width; ++w) in[2 * (at + w)] += 0.4f * (rng.next() > 0 ? 1.0f : -1.0f);
  }
  ClickRepairer cr = make(44100, 12.0f, 2.5f);
  const std::vector<float> out = run(cr, in);
  EXPECT_GE(cr.repaired_runs(), 20u);
  EXPECT_LE(max_error(out, clean, 0), 0.02f);
}

}  // namespace
}  // namespace zv::dsp
