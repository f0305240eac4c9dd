/*
 * Checks the meter against levels that can be worked out by hand, against its own readings for
 * equivalent input, and against libebur128. The generators build whole interleaved buffers from a
 * function of time, which the tests push into a fresh meter, mostly in one call. Signal lengths
 * matter: a momentary reading needs 0.4 s and a short-term one 3 s, and several tests dereference
 * the optionals on the strength of that. Exact comparisons are used where both meters should run
 * the same arithmetic, tolerances elsewhere.
 */
#include "zorvane-dsp/src/loudness/loudness_meter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace zv::dsp {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Interleaved stereo programme of `seconds` at `rate`, frame i given by gen(i, t).
std::vector<float> programme(uint32_t rate, double seconds,
                             const std::function<std::pair<float, float>(double)>& gen) {
  const std::size_t frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // gen is called once per frame in rising order, so a generator may carry state from frame to
    // frame, as the noise programme does.
    const auto [l, r] = gen(static_cast<double>(i) / rate);
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
  return out;
}

// dbfs is the peak level, so -20 gives an amplitude of 0.1. A sine has mean square a * a / 2 per
// channel; both channels add up to a * a = 0.01, or -20 dB. Near 1 kHz the weighting gain offsets
// the -0.691 in lufs(), so the LUFS reading equals dbfs.
std::vector<float> sine_both(uint32_t rate, double seconds, double hz, double dbfs) {
  const double a = std::pow(10.0, dbfs / 20.0);
  return programme(rate, seconds, [&](double t) {
    const float v = static_cast<float>(a * std::sin(kTwoPi * hz * t));
    return std::pair{v, v};
  });
}

TEST(LoudnessMeter, SineAtMinus20DbfsReadsMinus20Lufs) {
  LoudnessMeter m = loudness_meter_new(48000, true);
  loudness_meter_push(m, sine_both(48000, 10.0, 997.0, -20.0));
  ASSERT_TRUE(loudness_integrated(m) && loudness_momentary(m) && loudness_short_term(m));
  EXPECT_NEAR(*loudness_integrated(m), -20.0, 0.05);
  EXPECT_NEAR(*loudness_momentary(m), -20.0, 0.05);
  EXPECT_NEAR(*loudness_short_term(m), -20.0, 0.05);
  EXPECT_NEAR(loudness_max_true_peak(m), 0.1, 0.001);

  // One channel only: about 3 LU lower.
  LoudnessMeter one = loudness_meter_new(48000, true);
  auto s = sine_both(48000, 4.0, 997.0, -20.0);
  // Odd indices are the right channel. Removing it halves the summed mean square, and 10 *
  // log10(0.5) is -3.01.
  for (std::size_t i = 1; i < s.size(); i += 2) s[i] = 0.0f;
  loudness_meter_push(one, s);
  EXPECT_NEAR(*loudness_integrated(one), -23.01, 0.05);
}

TEST(LoudnessMeter, SilenceAndVeryQuietSignalsHaveNoIntegratedLoudness) {
  // -1000 is only a marker that selects a buffer of exact zeros, for which log10(0) gives
  // -infinity. The -85 case is a real sine that stays below the absolute gate of -70 LUFS. Four
  // seconds make 40 blocks, so the short-term reading exists even for silence.
  for (double db : {-1000.0, -85.0}) {
    LoudnessMeter m = loudness_meter_new(48000, true);
    const auto s = db < -500 ? std::vector<float>(2 * 48000 * 4, 0.0f) : sine_both(48000, 4.0, 997.0, db);
    loudness_meter_push(m, s);
    EXPECT_FALSE(loudness_integrated(m)) << db;
    if (db < -500) {
      EXPECT_EQ(*loudness_momentary(m), -std::numeric_limits<double>::infinity());
      EXPECT_EQ(*loudness_short_term(m), -std::numeric_limits<double>::infinity());
      EXPECT_EQ(loudness_max_true_peak(m), 0.0f);
    }
  }
  // The live meter keeps no gating list.
  LoudnessMeter live = loudness_meter_new(48000, false);
  loudness_meter_push(live, sine_both(48000, 1.0, 997.0, -20.0));
  EXPECT_FALSE(loudness_integrated(live));
  EXPECT_TRUE(loudness_momentary(live));
}

TEST(LoudnessMeter, WindowsNeedWholeBlocks) {
  struct Case {
    uint32_t rate;
    std::size_t block;
  };
  for (const Case c : {Case{48000, 4800}, Case{44100, 4410}, Case{22050, 2205}}) {
    LoudnessMeter m = loudness_meter_new(c.rate, false);
    // One frame short of four blocks, so a single further frame must make the momentary reading
    // appear. The second half repeats this at 30 blocks: at 48 kHz the totals are 19199, 19200,
    // 143999 and 144000 frames. The constant level does not matter, as only the presence of a
    // reading is checked.
    std::vector<float> s(2 * (4 * c.block - 1), 0.25f);
    loudness_meter_push(m, s);
    EXPECT_FALSE(loudness_momentary(m)) << c.rate;
    loudness_meter_push(m, std::vector<float>{0.25f, 0.25f, 0.5f});  // the odd sample is ignored
    EXPECT_TRUE(loudness_momentary(m)) << c.rate;
    std::vector<float> more(2 * (26 * c.block - 1), 0.25f);
    loudness_meter_push(m, more);
    EXPECT_FALSE(loudness_short_term(m)) << c.rate;
    loudness_meter_push(m, std::vector<float>{0.25f, 0.25f});
    EXPECT_TRUE(loudness_short_term(m)) << c.rate;
  }
}

TEST(LoudnessMeter, ResetStartsOverAndPeaksIgnoreNan) {
  LoudnessMeter m = loudness_meter_new(48000, true);
  auto s = sine_both(48000, 1.0, 997.0, -6.0);
  // Index 100 is the left sample of frame 50. The peak must still come out as 10^(-6/20), about
  // 0.501.
  s[100] = std::numeric_limits<float>::quiet_NaN();
  loudness_meter_push(m, s);
  EXPECT_NEAR(m.sample_peak, 0.501, 0.002);
  loudness_meter_reset(m);
  EXPECT_FALSE(loudness_momentary(m));
  EXPECT_FALSE(loudness_integrated(m));
  EXPECT_EQ(loudness_max_true_peak(m), 0.0f);
  // After a reset it measures like a new meter.
  loudness_meter_push(m, sine_both(48000, 4.0, 997.0, -20.0));
  LoudnessMeter fresh = loudness_meter_new(48000, true);
  loudness_meter_push(fresh, sine_both(48000, 4.0, 997.0, -20.0));
  // Exact equality holds although ring_index is still 10 after the reset, because last_four_mean
  // adds its values oldest first wherever they lie. The short-term sum runs in storage order, so
  // its last bits could differ between these two meters.
  EXPECT_EQ(*loudness_integrated(m), *loudness_integrated(fresh));
  EXPECT_EQ(*loudness_momentary(m), *loudness_momentary(fresh));
}

TEST(LoudnessMeter, ANonFiniteSampleCountsAsSilenceAndPoisonsNothing) {
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    auto s = sine_both(48000, 6.0, 997.0, -20.0);
    // The momentary and short-term windows at the end cover only the last 0.4 s and 3 s of the 6
    // s, so they can differ from the clean run only if the bad sample lingers in the filter state.
    // The integrated reading also covers the second where it occurs.
    s[2 * 48000] = bad;  // one sample, one second in
    LoudnessMeter m = loudness_meter_new(48000, true);
    loudness_meter_push(m, s);
    s[2 * 48000] = 0.0f;
    LoudnessMeter clean = loudness_meter_new(48000, true);
    loudness_meter_push(clean, s);
    ASSERT_TRUE(loudness_integrated(m) && loudness_momentary(m) && loudness_short_term(m));
    EXPECT_EQ(*loudness_integrated(m), *loudness_integrated(clean));
    EXPECT_EQ(*loudness_momentary(m), *loudness_momentary(clean));
    EXPECT_EQ(*loudness_short_term(m), *loudness_short_term(clean));
  }
}

TEST(LoudnessMeter, SquareWaveTruePeakExceedsSamplePeak) {
  LoudnessMeter m = loudness_meter_new(48000, true);
  loudness_meter_push(m, programme(48000, 0.5, [](double t) {
                        // The 0.1 phase offset keeps samples off the zero crossings, where
                        // rounding would decide the sign. The samples are exactly 1 or -1, and the
                        // interpolated values between them overshoot near the edges.
                        const float v = std::sin(kTwoPi * 1000.0 * t + 0.1) >= 0 ? 1.0f : -1.0f;
                        return std::pair{v, v};
                      }));
  EXPECT_EQ(m.sample_peak, 1.0f);
  EXPECT_GT(loudness_max_true_peak(m), 1.0f);
}

// The halves read -20 and -40 LUFS and the relative gate lands near -33. Of the 97 entries 47 are
// fully loud and three are 3/4, 1/2 and 1/4 loud, so 50 entries carry the energy of about 48.5,
// and 10 * log10(48.5 / 50) is -0.13.
TEST(LoudnessMeter, RelativeGateRemovesTheQuietHalf) {
  LoudnessMeter m = loudness_meter_new(48000, true);
  loudness_meter_push(m, programme(48000, 10.0, [](double t) {
                        const double a = t < 5.0 ? 0.1 : 0.01;
                        const float v = static_cast<float>(a * std::sin(kTwoPi * 997.0 * t));
                        return std::pair{v, v};
                      }));
  // Without the gate the mean would sit about 2.6 LU below the loud half; the three gating blocks that
  // straddle the step still pass and pull it down by about 0.13 LU.
  EXPECT_NEAR(*loudness_integrated(m), -20.13, 0.03);
}

struct Programme {
  std::string name;
  uint32_t rate;
  std::vector<float> samples;
};

// Five signals at four sample rates. The shortest lasts 4 s, which leaves enough blocks for the
// short-term reading that the comparison dereferences.
std::vector<Programme> reference_programmes() {
  std::vector<Programme> p;
  {
    // Pink-ish noise, different on each channel.
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0.0f, 1.0f);
    float al = 0, ar = 0;
    // al and ar are captured by reference and smooth the random values over time, which tilts the
    // spectrum towards low frequencies. Both draw from one generator in turn, left first.
    p.push_back({"noise", 48000, programme(48000, 6.0, [&](double) {
                   al = 0.97f * al + 0.03f * g(rng);
                   ar = 0.95f * ar + 0.05f * g(rng);
                   return std::pair{0.8f * al, 0.6f * ar};
                 })});
  }
  p.push_back({"chord_am", 44100, programme(44100, 6.0, [](double t) {
                 const double env = 0.5 + 0.4 * std::sin(kTwoPi * 0.7 * t);
                 const double l =
                     env * (0.3 * std::sin(kTwoPi * 220 * t) + 0.2 * std::sin(kTwoPi * 277.18 * t));
                 const double r =
                     env * (0.25 * std::sin(kTwoPi * 329.63 * t) + 0.1 * std::sin(kTwoPi * 3520 * t));
                 return std::pair{static_cast<float>(l), static_cast<float>(r)};
               })});
  p.push_back({"loud_quiet", 48000, programme(48000, 8.0, [](double t) {
                 // A drop from 0.3 to 0.015 is 26 dB, enough for the relative gate to exclude the
                 // quiet half.
                 const double a = t < 4.0 ? 0.3 : 0.015;
                 const float v = static_cast<float>(a * std::sin(kTwoPi * 600.0 * t));
                 return std::pair{v, 0.5f * v};
               })});
  p.push_back({"sweep", 32000, programme(32000, 5.0, [](double t) {
                 // Exponential sweep 40 Hz -> 14 kHz.
                 const double k = std::log(14000.0 / 40.0) / 5.0;
                 // The phase is the integral of the frequency 40 * exp(k * t), which reaches 14
                 // kHz at t = 5, still below the 16 kHz Nyquist limit.
                 const double ph = kTwoPi * 40.0 * (std::exp(k * t) - 1.0) / k;
                 const float v = static_cast<float>(0.4 * std::sin(ph));
                 // The channels are in antiphase: their sum would be silent, but the meter squares
                 // them separately before adding.
                 return std::pair{v, -v};
               })});
  p.push_back({"square_bursts", 96000, programme(96000, 4.0, [](double t) {
                 // Bursts of 0.3 s every 0.5 s are three blocks on and two off, so the 400 ms
                 // windows hold two or three loud blocks.
                 const bool on = std::fmod(t, 0.5) < 0.3;
                 const float sq = std::sin(kTwoPi * 1100.0 * t + 0.3) >= 0 ? 0.95f : -0.95f;
                 const float v = on ? sq : 0.0f;
                 return std::pair{v, on ? static_cast<float>(0.9 * std::sin(kTwoPi * 7000.0 * t)) : 0.0f};
               })});
  return p;
}

TEST(LoudnessMeter, AgreesWithLibebur128) {
  for (const auto& prog : reference_programmes()) {
    // Integer rounding that matches block_len at these rates, such as 4410 for 44100.
    const std::size_t block = (prog.rate + 5) / 10;
    const std::size_t frames = prog.samples.size() / 2 / block * block;  // whole blocks, so windows align

    LoudnessMeter m = loudness_meter_new(prog.rate, true);
    loudness_meter_push(m, std::span<const float>(prog.samples).first(2 * frames));

    ebur128_state* st =
        ebur128_init(2, prog.rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ASSERT_NE(st, nullptr);
    ASSERT_EQ(ebur128_add_frames_float(st, prog.samples.data(), frames), EBUR128_SUCCESS);
    double ri, rm, rs, tpl, tpr;
    ebur128_loudness_global(st, &ri);
    ebur128_loudness_momentary(st, &rm);
    ebur128_loudness_shortterm(st, &rs);
    ebur128_true_peak(st, 0, &tpl);
    ebur128_true_peak(st, 1, &tpr);
    ebur128_destroy(&st);

    // A failed ASSERT leaves the test function, so the optionals are not dereferenced when empty.
    // The library state is already destroyed here.
    ASSERT_TRUE(loudness_integrated(m) && loudness_momentary(m) && loudness_short_term(m)) << prog.name;
    EXPECT_NEAR(*loudness_integrated(m), ri, 0.1) << prog.name;
    EXPECT_NEAR(*loudness_momentary(m), rm, 0.1) << prog.name;
    EXPECT_NEAR(*loudness_short_term(m), rs, 0.1) << prog.name;
    const double ours_db = 20.0 * std::log10(loudness_max_true_peak(m));
    // The meter keeps one maximum for both channels, so the louder library channel is its
    // counterpart.
    const double theirs_db = 20.0 * std::log10(std::max(tpl, tpr));
    EXPECT_NEAR(ours_db, theirs_db, 0.5) << prog.name;
  }
}

}  // namespace
}  // namespace zv::dsp
