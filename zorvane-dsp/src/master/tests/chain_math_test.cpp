#include "zorvane-dsp/src/master/chain_math.h"

#include <gtest/gtest.h>

#include <cmath>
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

// Every result is within half a unit of the exact value (double libm as the reference, far more precise
// than the float spacing): the correctly rounded float, short of near-ties.
TEST(ChainMath, CorrectlyRoundedOverTheChainsRanges) {
  constexpr double kBound = 0.5 + 1e-6;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  double worst_tanh = 0, worst_log = 0, worst_gain = 0;
  for (int i = 0; i < 100000; ++i) {
    // tanh across the saturating range and down to tiny arguments, both signs.
    float y = (unit(rng) * 2.0f - 1.0f) * 24.0f;
    if (i % 3 == 0) y = std::ldexp(y, -static_cast<int>(unit(rng) * 60.0f));
    worst_tanh = std::max(worst_tanh, ulps(tanh_f32(y), std::tanh(static_cast<double>(y))));
    // log10 of levels from below the 1e-9 floor to far above full scale.
    const float x = std::exp2(unit(rng) * 160.0f - 126.0f);
    worst_log = std::max(worst_log, ulps(log10_f32(x), std::log10(static_cast<double>(x))));
    // The factor of every level above -150 dB up to +40 dB.
    const float db = unit(rng) * 190.0f - 150.0f;
    const double t = static_cast<double>(db / 20.0f);
    worst_gain = std::max(worst_gain, ulps(db_to_gain_f32(db), std::pow(10.0, t)));
  }
  EXPECT_LE(worst_tanh, kBound);
  EXPECT_LE(worst_log, kBound);
  EXPECT_LE(worst_gain, kBound);
}

TEST(ChainMath, EdgeValues) {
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
  EXPECT_EQ(log10_f32(0.0f), -inf);
  EXPECT_EQ(log10_f32(inf), inf);
  EXPECT_TRUE(std::isnan(log10_f32(-1.0f)));
  EXPECT_FLOAT_EQ(log10_f32(denorm), std::log10(denorm));

  // The same rule as db_to_gain at the ends of its range.
  for (float db : {-150.0f, -151.0f, -inf, 0.0f, -0.0f, 20.0f, 760.0f, inf}) {
    EXPECT_EQ(db_to_gain_f32(db), db_to_gain(db)) << db;
  }
  EXPECT_TRUE(std::isnan(db_to_gain_f32(nan)));
}

}  // namespace
}  // namespace zv::dsp
