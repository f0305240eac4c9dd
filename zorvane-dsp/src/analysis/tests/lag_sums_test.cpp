#include "zorvane-dsp/src/analysis/lag_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace zv::dsp {
namespace {

// The sum as the tempo estimate defines it: one lag at a time, in index order.
double plain(const std::vector<double>& v, size_t k) {
  double s = 0.0;
  for (size_t i = 0; i + k < v.size(); ++i) s += v[i] * v[i + k];
  return s;
}

TEST(LagSums, EveryLagHasTheBitsOfTheIndexOrderSum) {
  // Values spread over sixteen orders of magnitude, so that any other order of the additions rounds
  // differently; lengths and lag ranges around the sixteen lags computed side by side.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> exponent(-8.0, 8.0);
  std::uniform_int_distribution<int> sign(0, 1);
  struct Case {
    size_t n, first, count;
  };
  const Case cases[] = {{0, 0, 3},     {1, 0, 2},     {15, 0, 17},    {16, 0, 16},      {17, 1, 16},
                        {100, 0, 103}, {100, 90, 20}, {2584, 0, 417}, {2584, 1300, 33}, {3000, 2990, 16}};
  for (const Case& c : cases) {
    std::vector<double> v(c.n);
    for (double& x : v) x = (sign(rng) ? -1.0 : 1.0) * std::pow(10.0, exponent(rng));
    std::vector<double> got(c.count, -1.0);
    lag_sums(v, c.first, got);
    for (size_t j = 0; j < c.count; ++j) {
      const double want = plain(v, c.first + j);
      EXPECT_EQ(std::memcmp(&got[j], &want, sizeof want), 0)
          << "n " << c.n << " lag " << c.first + j << ": " << got[j] << " vs " << want;
    }
  }
}

}  // namespace
}  // namespace zv::dsp
