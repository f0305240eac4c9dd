#include "zorvane-dsp/src/lib/float_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "zorvane-dsp/src/lib/levels.h"

namespace zv::dsp {
namespace {

// Distance from the exact value in units of the float spacing there.
double ulps(float got, double exact) {
  if (exact == 0.0) return got == 0.0f ? 0.0 : 1e30;
  const int e = std::max(std::ilogb(exact), -126);
  return std::fabs(static_cast<double>(got) - exact) / std::ldexp(1.0, e - 23);
}

bool same_bits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every result is within half a unit of the exact value (double libm as the reference, far more precise
// than the float spacing): the correctly rounded float, short of near-ties. The two-lane forms give the
// scalar results bit for bit.
TEST(FloatMath, CorrectlyRoundedOverTheirRanges) {
  constexpr double kBound = 0.5 + 1e-6;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  double worst_tanh = 0, worst_log = 0, worst_ln = 0, worst_gain = 0;
  int lanes_differ = 0;
  f32x2 y = {}, x = {}, db = {};
  for (int i = 0; i < 100000; ++i) {
    const int lane = i % 2;
    // tanh across the saturating range and down to tiny arguments, both signs.
    y[lane] = (unit(rng) * 2.0f - 1.0f) * 24.0f;
    if (i % 3 == 0) y[lane] = std::ldexp(y[lane], -static_cast<int>(unit(rng) * 60.0f));
    worst_tanh = std::max(worst_tanh, ulps(tanh_f32(y[lane]), std::tanh(static_cast<double>(y[lane]))));
    // log10 of levels from below the 1e-9 floor to far above full scale.
    x[lane] = std::exp2(unit(rng) * 160.0f - 126.0f);
    worst_log = std::max(worst_log, ulps(log10_f32(x[lane]), std::log10(static_cast<double>(x[lane]))));
    worst_ln = std::max(worst_ln, ulps(log_f32(x[lane]), std::log(static_cast<double>(x[lane]))));
    // The factor of every level above -150 dB up to +40 dB.
    db[lane] = unit(rng) * 190.0f - 150.0f;
    const double t = static_cast<double>(db[lane] / 20.0f);
    worst_gain = std::max(worst_gain, ulps(db_to_gain_f32(db[lane]), std::pow(10.0, t)));
    if (lane == 1) {
      const f32x2 th = tanh_f32x2(y), lg = log10_f32x2(x), g = db_to_gain_f32x2(db);
      for (int k = 0; k < 2; ++k)
        lanes_differ += !same_bits(th[k], tanh_f32(y[k])) + !same_bits(lg[k], log10_f32(x[k])) +
                        !same_bits(log_f32x2(x)[k], log_f32(x[k])) + !same_bits(g[k], db_to_gain_f32(db[k]));
    }
  }
  EXPECT_LE(worst_tanh, kBound);
  EXPECT_LE(worst_log, kBound);
  EXPECT_LE(worst_ln, kBound);
  EXPECT_LE(worst_gain, kBound);
  EXPECT_EQ(lanes_differ, 0);
}

TEST(FloatMath, EdgeValues) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float denorm = std::numeric_limits<float>::denorm_min();
  EXPECT_TRUE(std::signbit(tanh_f32(-0.0f)) && tanh_f32(-0.0f) == 0.0f);
  EXPECT_EQ(tanh_f32(denorm), denorm);
  EXPECT_EQ(tanh_f32(9.5f), 1.0f);
  EXPECT_EQ(tanh_f32(-inf), -1.0f);
  EXPECT_TRUE(std::isnan(tanh_f32(nan)));

  EXPECT_EQ(log10_f32(1.0f), 0.0f);
  EXPECT_EQ(log10_f32(1000.0f), 3.0f);
  EXPECT_EQ(log_f32(1.0f), 0.0f);
  EXPECT_EQ(log_f32(0.0f), -inf);
  EXPECT_TRUE(std::isnan(log_f32(-1.0f)));
  EXPECT_EQ(log10_f32(0.0f), -inf);
  EXPECT_EQ(log10_f32(inf), inf);
  EXPECT_TRUE(std::isnan(log10_f32(-1.0f)));
  EXPECT_FLOAT_EQ(log10_f32(denorm), std::log10(denorm));

  // The same rule as db_to_gain at the ends of its range.
  for (float db : {-150.0f, -151.0f, -inf, 0.0f, -0.0f, 20.0f, 760.0f, inf}) {
    EXPECT_EQ(db_to_gain_f32(db), db_to_gain(db)) << db;
  }
  EXPECT_TRUE(std::isnan(db_to_gain_f32(nan)));

  // A lane outside the fast range takes the scalar path without disturbing the other.
  const f32x2 th = tanh_f32x2(f32x2{nan, 0.5f});
  EXPECT_TRUE(std::isnan(th[0]) && same_bits(th[1], tanh_f32(0.5f)));
  const f32x2 lg = log10_f32x2(f32x2{100.0f, -0.0f});
  EXPECT_TRUE(same_bits(lg[0], 2.0f) && lg[1] == -inf);
  const f32x2 g = db_to_gain_f32x2(f32x2{-200.0f, -6.0f});
  EXPECT_TRUE(g[0] == 0.0f && same_bits(g[1], db_to_gain_f32(-6.0f)));
}

}  // namespace
}  // namespace zv::dsp
