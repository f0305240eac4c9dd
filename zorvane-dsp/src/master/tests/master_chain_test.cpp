#include "zorvane-dsp/src/master/master_chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace zv::dsp {
namespace {

std::vector<float> sine(uint32_t rate, std::size_t frames, double hz, double amp) {
  std::vector<float> s(2 * frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[2 * i] = s[2 * i + 1] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * hz * i / rate));
  return s;
}

std::vector<float> noise(std::size_t frames, unsigned seed, float amp) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amp, amp);
  std::vector<float> s(2 * frames);
  for (float& x : s) x = d(rng);
  return s;
}

Mastering on_with_only_limiter(float ceiling_db) {
  Mastering m;
  m.on = true;
  m.limiter.on = true;
  m.limiter.ceilingDb = ceiling_db;
  return m;
}

Mastering everything_on() {
  Mastering m;
  m.on = true;
  for (Band& b : m.eq) {
    b.on = true;
    b.gainDb = 4.0f;
  }
  m.compressor.on = true;
  m.saturation.on = true;
  m.width = 1.4f;
  m.delay.on = true;
  m.delay.timeMs = 20.0f;
  m.reverb.on = true;
  m.gainDb = 3.0f;
  m.limiter.on = true;
  return m;
}

TEST(MasterChain, LatencyAndRampLengthFollowTheRate) {
  struct Case {
    uint32_t rate, lookahead, ramp;
  };
  for (const Case c : {Case{8000, 16, 80}, Case{44100, 88, 441}, Case{48000, 96, 480}, Case{96000, 192, 960},
                       Case{0, 1, 1}}) {
    const MasterChain chain = master_chain_new(c.rate);
    EXPECT_EQ(master_chain_latency(chain), c.lookahead) << c.rate;
    EXPECT_EQ(chain.ramp_length, c.ramp) << c.rate;
  }
}

TEST(MasterChain, OffDelaysTheInputByExactlyTheLookahead) {
  for (uint32_t rate : {44100u, 48000u}) {
    for (bool built : {true, false}) {
      MasterChain chain = built ? master_chain_build(rate, Mastering{}) : master_chain_new(rate);
      const std::size_t L = master_chain_latency(chain);
      const auto in = noise(3000, 5, 1.5f);  // over full scale: nothing limits while off
      auto out = in;
      // Odd block sizes, as a device would give them.
      for (std::size_t at = 0; at < out.size(); at += 2 * 333)
        master_chain_process(
            chain, std::span<float>(out).subspan(at, std::min<std::size_t>(2 * 333, out.size() - at)));
      for (std::size_t i = 0; i < 2 * L; ++i) ASSERT_EQ(out[i], 0.0f);
      for (std::size_t i = 2 * L; i < out.size(); ++i)
        ASSERT_EQ(out[i], in[i - 2 * L]) << rate << " at " << i;
    }
  }
}

TEST(MasterChain, LimiterHoldsTheCeilingAfterTheLookahead) {
  MasterChain chain = master_chain_build(48000, on_with_only_limiter(-1.0f));
  auto s = sine(48000, 48000, 1000.0, 1.0);
  master_chain_process(chain, s);
  for (std::size_t i = 0; i < 2 * 96; ++i) ASSERT_EQ(s[i], 0.0f) << i;
  float peak = 0.0f;
  for (std::size_t i = 2 * 96; i < s.size(); ++i) {
    ASSERT_LE(std::fabs(s[i]), 0.8913f) << i;
    peak = std::max(peak, std::fabs(s[i]));
  }
  EXPECT_NEAR(peak, 0.891, 0.001);
  EXPECT_NEAR(master_chain_take_reduction(chain), 1.0, 0.05);
  EXPECT_EQ(chain.reduction_meter_db, 0.0f);

  // With the chain off the limiter does not act, whatever its own switch says.
  MasterChain off = master_chain_build(48000, Mastering{});
  auto loud = sine(48000, 4800, 1000.0, 1.0);
  master_chain_process(off, loud);
  float off_peak = 0.0f;
  for (float x : loud) off_peak = std::max(off_peak, std::fabs(x));
  EXPECT_GT(off_peak, 0.999f);
}

// One stage at a time on a constant input: the settled output is the stage's formula.
TEST(MasterChain, SingleStagesOnSteadyInput) {
  struct Case {
    const char* name;
    void (*setup)(Mastering&);
    float in_l, in_r, out_l, out_r, tol;
  };
  const float d = std::pow(10.0f, 6.0f / 20.0f);
  const float sat = 0.5f + 0.5f * (std::tanh(d * 0.5f) / d - 0.5f);
  const float comp = 0.5f * std::pow(10.0f, -0.75f * (20.0f * std::log10(0.5f) + 20.0f) / 20.0f);
  const Case cases[] = {
      {"gain", [](Mastering& m) { m.gainDb = -6.0f; }, 0.5f, -0.25f, 0.5f * 0.5011872f, -0.25f * 0.5011872f,
       1e-6f},
      {"width0", [](Mastering& m) { m.width = 0.0f; }, 0.5f, 0.1f, 0.3f, 0.3f, 1e-6f},
      {"width2", [](Mastering& m) { m.width = 2.0f; }, 0.5f, 0.1f, 0.7f, -0.1f, 1e-6f},
      {"saturation", [](Mastering& m) { m.saturation.on = true; }, 0.5f, 0.5f, sat, sat, 1e-6f},
      // About 14 dB over a -20 dB threshold at 4:1: three quarters of the excess come off.
      {"compressor",
       [](Mastering& m) {
         m.compressor.on = true;
         m.compressor.thresholdDb = -20.0f;
         m.compressor.ratio = 4.0f;
         m.compressor.attackMs = 1.0f;
       },
       0.5f, -0.5f, comp, -comp, 1e-5f},
      // DC passes a high-pass at 30 Hz not at all.
      {"lowcut", [](Mastering& m) { m.eq[0].on = true; }, 0.5f, 0.5f, 0.0f, 0.0f, 1e-3f},
      {"lowshelf+6",
       [](Mastering& m) {
         m.eq[1].on = true;
         m.eq[1].gainDb = 6.0f;
       },
       0.25f, 0.25f, 0.25f * 1.9952623f, 0.25f * 1.9952623f, 1e-3f},
  };
  for (const Case& c : cases) {
    Mastering m;
    m.on = true;
    m.limiter.on = false;
    c.setup(m);
    MasterChain chain = master_chain_build(48000, m);
    std::vector<float> s(2 * 48000);
    for (std::size_t i = 0; i < s.size(); i += 2) {
      s[i] = c.in_l;
      s[i + 1] = c.in_r;
    }
    master_chain_process(chain, s);
    EXPECT_NEAR(s[s.size() - 2], c.out_l, c.tol) << c.name;
    EXPECT_NEAR(s[s.size() - 1], c.out_r, c.tol) << c.name;
  }
}

TEST(MasterChain, DelayTimeInFrames) {
  Mastering m;
  m.on = true;
  m.limiter.on = false;
  m.delay.on = true;
  m.delay.timeMs = 1.0f;
  m.delay.feedback = 0.5f;
  m.delay.mix = 1.0f;
  MasterChain chain = master_chain_build(48000, m);
  std::vector<float> s(2 * 400, 0.0f);
  s[0] = s[1] = 1.0f;
  master_chain_process(chain, s);
  const std::size_t L = 96;
  for (std::size_t f = 0; f < 400; ++f) {
    // The dry impulse, then echoes every 48 frames, each fed back at half the level of the one before.
    float expected = 0.0f;
    if (f == L) expected = 1.0f;
    if (f > L && (f - L) % 48 == 0) expected = std::ldexp(1.0f, -static_cast<int>((f - L) / 48 - 1));
    ASSERT_EQ(s[2 * f], expected) << f;
  }
}

TEST(MasterChain, SwitchingOnFadesInOverTenMilliseconds) {
  Mastering m;
  m.on = true;
  m.limiter.on = false;
  m.gainDb = -24.0f;
  MasterChain chain = master_chain_new(48000);
  master_chain_update(chain, m);
  std::vector<float> s(2 * 1000, 1.0f);
  master_chain_process(chain, s);
  const float g = std::pow(10.0f, -24.0f / 20.0f);
  const std::size_t L = 96;
  EXPECT_NEAR(s[2 * L], 1.0f + (g - 1.0f) / 480.0f, 1e-6);
  EXPECT_NEAR(s[2 * (L + 239)], 1.0f + (g - 1.0f) * 0.5f, 1e-5);
  EXPECT_NEAR(s[2 * (L + 479)], g, 1e-7);
  EXPECT_EQ(s[2 * (L + 800)], s[2 * (L + 479)]);  // settled
}

// An echo left in the delay line shows whether the effect state survived a quick off-on.
float echo_after_toggle(std::size_t off_frames) {
  Mastering m;
  m.on = true;
  m.limiter.on = false;
  m.delay.on = true;
  m.delay.timeMs = 100.0f;
  m.delay.feedback = 0.0f;
  m.delay.mix = 1.0f;
  MasterChain chain = master_chain_build(48000, m);
  std::vector<float> imp(2 * 10, 0.0f);
  imp[0] = imp[1] = 1.0f;
  master_chain_process(chain, imp);
  Mastering off = m;
  off.on = false;
  master_chain_update(chain, off);
  std::vector<float> quiet(2 * off_frames, 0.0f);
  master_chain_process(chain, quiet);
  master_chain_update(chain, m);
  std::vector<float> rest(2 * 9600, 0.0f);
  master_chain_process(chain, rest);
  // The dry impulse came out during the pause; only the echo, 100 ms later, can be in `rest`.
  float peak = 0.0f;
  for (float x : rest) peak = std::max(peak, std::fabs(x));
  return peak;
}

TEST(MasterChain, QuickOffOnKeepsEffectStateAndFullCloseClearsIt) {
  EXPECT_GT(echo_after_toggle(240), 0.4f);  // 5 ms: the fade never closed, the echo is still heard
  EXPECT_EQ(echo_after_toggle(960), 0.0f);  // 20 ms: closed, so switching on cleared the echo
}

TEST(MasterChain, UpdateWithEqualSettingsDoesNothingAndOffFreezesTheSound) {
  MasterChain chain = master_chain_build(48000, everything_on());
  const Ramp before = chain.on_ramp;
  master_chain_update(chain, everything_on());
  EXPECT_EQ(chain.on_ramp.remaining, before.remaining);
  Mastering off = everything_on();
  off.on = false;
  off.gainDb = -20.0f;  // ignored: switching off keeps the current sound for the fade-out
  master_chain_update(chain, off);
  EXPECT_FALSE(chain.settings.on);
  EXPECT_EQ(chain.settings.gainDb, 3.0f);
  EXPECT_EQ(chain.on_ramp.target, 0.0f);
}

TEST(MasterChain, NonFiniteInputIsSilencedAndNeverPoisonsTheState) {
  const auto clean = noise(20000, 9, 0.5f);
  auto with_nan = clean;
  auto with_zero = clean;
  for (std::size_t i : {100u, 101u, 5001u, 9000u}) {
    with_nan[i] = i % 2 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    with_zero[i] = 0.0f;
  }
  MasterChain a = master_chain_build(48000, everything_on());
  MasterChain b = master_chain_build(48000, everything_on());
  master_chain_process(a, with_nan);
  master_chain_process(b, with_zero);
  ASSERT_EQ(std::memcmp(with_nan.data(), with_zero.data(), with_nan.size() * sizeof(float)), 0);
}

TEST(MasterChain, NonFiniteSettingsBecomeDefaults) {
  Mastering m = everything_on();
  m.gainDb = std::numeric_limits<float>::quiet_NaN();
  m.delay.feedback = std::numeric_limits<float>::infinity();
  m.eq[3].q = -std::numeric_limits<float>::infinity();
  MasterChain chain = master_chain_build(48000, m);
  EXPECT_EQ(chain.settings.gainDb, 0.0f);
  EXPECT_EQ(chain.settings.delay.feedback, 0.3f);
  EXPECT_EQ(chain.settings.eq[3].q, 1.0f);
  auto s = noise(4800, 4, 0.5f);
  master_chain_process(chain, s);
  for (float x : s) ASSERT_TRUE(std::isfinite(x));
}

TEST(MasterChain, OverflowingInputResetsTheStateInsteadOfStickingAtNan) {
  Mastering m = everything_on();
  m.limiter.on = false;
  m.gainDb = 24.0f;
  m.compressor.makeupDb = 24.0f;
  MasterChain chain = master_chain_build(48000, m);
  std::vector<float> burst(2 * 64, 3.0e38f);
  master_chain_process(chain, burst);
  for (float x : burst) ASSERT_TRUE(std::isfinite(x));
  auto after = sine(48000, 48000, 440.0, 0.1);
  master_chain_process(chain, after);
  float peak = 0.0f;
  for (float x : after) {
    ASSERT_TRUE(std::isfinite(x));
    peak = std::max(peak, std::fabs(x));
  }
  EXPECT_GT(peak, 0.01f);  // the chain still makes sound afterwards
  for (const Biquad& bq : chain.eq) EXPECT_TRUE(biquad_state_finite(bq));
  EXPECT_TRUE(std::isfinite(chain.envelope_db));
}

// A plain value fed blocks in order: how the stream is cut (one frame at a time, odd sizes, large blocks)
// never changes a bit of the output or the meter, through the fade-in and with every stage on.
TEST(MasterChain, OutputDoesNotDependOnTheBlockSizes) {
  const auto in = noise(12000, 21, 0.9f);
  std::vector<float> first;
  float first_meter = 0.0f;
  for (std::size_t block : {12000u, 1u, 7u, 255u, 256u, 257u, 1000u}) {
    MasterChain chain = master_chain_new(48000);
    master_chain_update(chain, everything_on());
    auto out = in;
    for (std::size_t at = 0; at < out.size(); at += 2 * block)
      master_chain_process(
          chain, std::span<float>(out).subspan(at, std::min<std::size_t>(2 * block, out.size() - at)));
    const float meter = master_chain_take_reduction(chain);
    if (first.empty()) {
      first = out;
      first_meter = meter;
      continue;
    }
    ASSERT_EQ(std::memcmp(out.data(), first.data(), out.size() * sizeof(float)), 0) << block;
    EXPECT_EQ(meter, first_meter) << block;
  }
}

// Quiet stretches long enough for the limiter to recover and hold still between loud ones: a chunk of
// frames that all stay under the ceiling while it holds takes a shortcut, so block sizes that cut the
// stretches in other places must still give the same bits and the same meter.
TEST(MasterChain, LimiterOutputDoesNotDependOnTheBlockSizes) {
  std::vector<float> in;
  for (const auto& [seconds, amp] :
       {std::pair{0.5, 0.2f}, {0.3, 1.5f}, {2.0, 0.3f}, {0.2, 0.95f}, {1.5, 0.1f}}) {
    const auto part = noise(static_cast<std::size_t>(seconds * 48000), static_cast<unsigned>(in.size()), amp);
    in.insert(in.end(), part.begin(), part.end());
  }
  Mastering gained = on_with_only_limiter(-1.0f);
  gained.gainDb = 2.0f;
  // The meter is read a second into the last quiet stretch, once the limiter holds, and at the end.
  const std::size_t tail = 2 * static_cast<std::size_t>(4.0 * 48000);
  for (const Mastering& m : {on_with_only_limiter(-1.0f), gained}) {
    std::vector<float> first;
    float first_meters[2] = {};
    for (std::size_t block : {in.size() / 2, std::size_t{1}, std::size_t{7}, std::size_t{300}}) {
      MasterChain chain = master_chain_build(48000, m);
      auto out = in;
      float meters[2] = {};
      for (int part = 0; part < 2; ++part) {
        const std::size_t end = part == 0 ? tail : out.size();
        for (std::size_t at = part == 0 ? 0 : tail; at < end; at += 2 * block)
          master_chain_process(chain, std::span<float>(out).subspan(at, std::min(2 * block, end - at)));
        meters[part] = master_chain_take_reduction(chain);
      }
      // Held short of unity gain, by the last gain its release reached in single precision.
      ASSERT_LT(chain.limiter_gain, 1.0f);
      for (const float g : chain.smooth_ring) ASSERT_EQ(g, chain.limiter_gain);
      if (first.empty()) {
        first = out;
        first_meters[0] = meters[0];
        first_meters[1] = meters[1];
        EXPECT_GT(meters[0], 1.0f);
        EXPECT_GT(meters[1], 0.0f);
        continue;
      }
      ASSERT_EQ(std::memcmp(out.data(), first.data(), out.size() * sizeof(float)), 0) << block;
      EXPECT_EQ(meters[0], first_meters[0]) << block;
      EXPECT_EQ(meters[1], first_meters[1]) << block;
    }
  }
}

TEST(MasterChain, EveryStageOnStaysFiniteAndBoundedByTheCeiling) {
  MasterChain chain = master_chain_build(44100, everything_on());
  auto s = noise(44100, 3, 1.0f);
  master_chain_process(chain, s);
  const float c = std::pow(10.0f, -1.0f / 20.0f);
  for (float x : s) ASSERT_LE(std::fabs(x), c);
  EXPECT_GT(chain.reduction_meter_db, 0.0f);
}

}  // namespace
}  // namespace zv::dsp
