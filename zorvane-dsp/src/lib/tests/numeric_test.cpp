/*
 * Checks the shared numeric rules at the values where plain casts and comparisons go wrong: NaN,
 * infinities, type limits, halves and signed zeros.
 */
#include "zorvane-dsp/src/lib/numeric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace zv {
namespace {

TEST(SatCast, SaturatesAndMapsNanToZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(sat_cast<uint32_t>(nan), 0u);
  EXPECT_EQ(sat_cast<uint32_t>(-3.7), 0u);
  EXPECT_EQ(sat_cast<uint32_t>(3.7), 3u);
  EXPECT_EQ(sat_cast<uint32_t>(1e20), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(sat_cast<int64_t>(-inf), std::numeric_limits<int64_t>::min());
  // 9.3e18 lies just above 2^63, about 9.22e18.
  EXPECT_EQ(sat_cast<int64_t>(9.3e18), std::numeric_limits<int64_t>::max());
  // This literal has no exact double and rounds to 2^64, one past the type's maximum, so it tests
  // the exclusive upper bound.
  EXPECT_EQ(sat_cast<uint64_t>(18446744073709551615.0), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(sat_cast<int32_t>(-2.9f), -2);
  // s32 output of a full-scale sample must not wrap.
  EXPECT_EQ(sat_cast<int32_t>(1.0 * 2147483648.0), 2147483647);
  // The minimum is written as a subtraction because 2147483648 does not fit an int.
  EXPECT_EQ(sat_cast<int32_t>(-1.0 * 2147483648.0), -2147483647 - 1);
}

TEST(NanIgnoringMinMax, OtherOperandWins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(fmax_nan(nan, 0.0f), 0.0f);
  EXPECT_EQ(fmax_nan(0.0f, nan), 0.0f);
  EXPECT_EQ(fmin_nan(nan, 2.0f), 2.0f);
  EXPECT_TRUE(std::isnan(fmax_nan(nan, nan)));
}

TEST(RoundHalfAway, HalvesGoAwayFromZero) {
  EXPECT_EQ(round_half_away(0.5), 1.0);
  // Rounding halves to even would give 2 here.
  EXPECT_EQ(round_half_away(2.5), 3.0);
  EXPECT_EQ(round_half_away(-2.5), -3.0);
  EXPECT_EQ(round_half_away(1.4999f), 1.0f);
}

TEST(TotalOrder, SortsSignedZerosInfinitiesAndNans) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The signs of the NaNs matter: -nan must sort first and nan last, which operator< cannot do.
  std::vector<double> v{nan, 1.0, -0.0, 0.0, -inf, inf, -1.0, -nan};
  std::sort(v.begin(), v.end(), TotalOrderLess{});
  EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
  EXPECT_EQ(v[1], -inf);
  EXPECT_EQ(v[2], -1.0);
  EXPECT_TRUE(v[3] == 0.0 && std::signbit(v[3]));
  EXPECT_TRUE(v[4] == 0.0 && !std::signbit(v[4]));
  EXPECT_EQ(v[5], 1.0);
  EXPECT_EQ(v[6], inf);
  EXPECT_TRUE(std::isnan(v[7]) && !std::signbit(v[7]));
  // The two zeros are equal under ==, but the total order puts -0 first.
  EXPECT_EQ(total_order_cmp(-0.0, 0.0), -1);
}

}  // namespace
}  // namespace zv
