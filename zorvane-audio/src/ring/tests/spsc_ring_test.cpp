/*
 * Checks the ring's counts, order and wrap-around on a single thread, where each result is
 * predictable, then runs a producer and a consumer thread against each other. The single-thread
 * tests first move the positions by pushing and consuming, so that later copies cross the end of
 * the storage. The last test relies on consecutive numbers: a lost, repeated or reordered item
 * breaks the sequence.
 */
#include "zorvane-audio/src/ring/spsc_ring.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zv::audio {
namespace {

TEST(SpscRing, ExactCapacityAndWrapAround) {
  SpscRing<int> r(5);  // not a power of two: the capacity is exact
  EXPECT_EQ(r.free_space(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(r.push(i));
  EXPECT_FALSE(r.push(99));
  EXPECT_EQ(r.readable(), 5u);
  int v = -1;
  ASSERT_TRUE(r.pop(v));
  EXPECT_EQ(v, 0);
  // Position 5 maps to slot 5 % 5 = 0, just freed by the pop, so the bulk pop below reads slots 1
  // to 4 and then slot 0.
  EXPECT_TRUE(r.push(5));
  std::vector<int> out(10, -1);
  EXPECT_EQ(r.pop_some(out.data(), 10), 5u);
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 4, 5, -1, -1, -1, -1, -1}));
  EXPECT_FALSE(r.pop(v));
}

TEST(SpscRing, BulkForms) {
  SpscRing<float> r(8);
  const float a[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(r.push_some(a, 6), 6u);
  EXPECT_EQ(r.push_some(a, 6), 2u);  // what fits
  EXPECT_FALSE(r.push_all_with(1, [](std::size_t) { return 0.0f; }));
  EXPECT_EQ(r.skip(3), 3u);
  EXPECT_EQ(r.peek(0), 4.0f);
  EXPECT_FALSE(r.push_all_with(4, [](std::size_t i) { return 10.0f + i; }));  // all or nothing
  EXPECT_EQ(r.readable(), 5u);
  // Five items are held, so exactly three fit; they start at position 8, which is slot 0 again.
  EXPECT_TRUE(r.push_all_with(3, [](std::size_t i) { return 10.0f + i; }));
  std::vector<float> out(8);
  EXPECT_EQ(r.pop_some(out.data(), 8), 8u);
  EXPECT_EQ(out, (std::vector<float>{4, 5, 6, 1, 2, 10, 11, 12}));
  EXPECT_EQ(r.skip(4), 0u);
}

// The readable items in place: one run until the storage's end, the rest from its start.
TEST(SpscRing, PeekRunsSplitAtTheStorageEnd) {
  struct Case {
    std::size_t consumed;  // items pushed and popped first, which moves the oldest position
    std::size_t held;
    std::size_t asked;
    std::size_t first, second;
  };
  // With 5 consumed and 7 held, the first run has 8 - 5 = 3 items and the second the other 4.
  const Case cases[] = {{0, 5, 8, 5, 0}, {3, 5, 8, 5, 0}, {5, 7, 8, 3, 4}, {7, 8, 3, 1, 2}, {6, 4, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.consumed);
    SpscRing<int> r(8);
    for (std::size_t i = 0; i < c.consumed; ++i) ASSERT_TRUE(r.push(-1));
    EXPECT_EQ(r.skip(c.consumed), c.consumed);
    for (std::size_t i = 0; i < c.held; ++i) ASSERT_TRUE(r.push(static_cast<int>(i)));
    const auto runs = r.peek_runs(c.asked);
    EXPECT_EQ(runs.first.size(), c.first);
    EXPECT_EQ(runs.second.size(), c.second);
    std::vector<int> seen(runs.first.begin(), runs.first.end());
    seen.insert(seen.end(), runs.second.begin(), runs.second.end());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i));
    EXPECT_EQ(r.readable(), c.held);  // nothing consumed
  }
}

TEST(SpscRing, ZeroCapacityHoldsNothing) {
  SpscRing<int> r(0);
  EXPECT_FALSE(r.push(1));
  EXPECT_EQ(r.readable(), 0u);
  // Zero items fit even here, and runs_at returns before its modulo by the capacity, which would
  // divide by zero.
  EXPECT_TRUE(r.push_all_with(0, [](std::size_t) { return 0; }));
}

TEST(SpscRing, TwoThreadsSeeEveryItemInOrder) {
  SpscRing<uint32_t> r(37);
  constexpr uint32_t kCount = 200000;
  std::thread producer([&] {
    uint32_t next = 0;
    while (next < kCount) {
      uint32_t chunk[5];
      std::size_t n = 0;
      for (; n < 5 && next + n < kCount; ++n) chunk[n] = next + static_cast<uint32_t>(n);
      // Advances only by what was accepted, so refused items are offered again in the next chunk.
      next += static_cast<uint32_t>(r.push_some(chunk, n));
    }
  });
  uint32_t expect = 0;
  uint32_t buf[7];
  while (expect < kCount) {
    const std::size_t n = r.pop_some(buf, 7);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(buf[i], expect++);
  }
  producer.join();
}

}  // namespace
}  // namespace zv::audio
