#include "zorvane-dsp/src/master/window_min.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <random>

namespace zv::dsp {
namespace {

// The sliding minimum must equal a scan of the window, NaN entries ignored, for every width, whether the
// values come one by one or in runs.
TEST(WindowMin, EqualsAScanOfTheWindow) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, 9);
  for (std::size_t width : {1u, 2u, 17u, 97u}) {
    WindowMin w;
    w.reset(width, 1.0f);
    std::deque<float> window(width, 1.0f);
    for (int i = 0; i < 5000; ++i) {
      const int k = pick(rng);
      // Runs of equal values and NaNs are the cases a monotonic queue gets wrong.
      const float v = k == 0 ? std::numeric_limits<float>::quiet_NaN() : k < 3 ? 0.5f : d(rng);
      if (i == 2500) {
        w.refill(1.0f);
        window.assign(width, 1.0f);
      }
      // Now and then a run of one value in a single call, as many as one push each.
      const int repeat = i % 50 == 0 ? 1 + static_cast<int>(d(rng) * 2.0f * static_cast<float>(width)) : 1;
      if (repeat > 1)
        w.push_repeated(v, static_cast<uint64_t>(repeat));
      else
        w.push(v);
      for (int r = 0; r < repeat; ++r) {
        window.push_back(v);
        window.pop_front();
      }
      float expect = std::numeric_limits<float>::quiet_NaN();
      for (float x : window) expect = std::fmin(expect, x);
      const float got = w.min();
      if (std::isnan(expect))
        ASSERT_TRUE(std::isnan(got)) << width << " at " << i;
      else
        ASSERT_EQ(got, expect) << width << " at " << i;
    }
  }
}

TEST(WindowMin, AllNanWindowHasNoMinimum) {
  WindowMin w;
  w.reset(3, 1.0f);
  for (int i = 0; i < 3; ++i) w.push(std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(std::isnan(w.min()));
  w.push(0.25f);
  EXPECT_EQ(w.min(), 0.25f);
}

}  // namespace
}  // namespace zv::dsp
