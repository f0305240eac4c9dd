#include "zorvane-audio/src/engine/stretch_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zv::audio {
namespace {

TEST(StretchPool, EveryIndexRunsOnceAndTheWorkIsShared) {
  StretchPool pool(3);
  ASSERT_EQ(pool.threads(), 4u);
  std::vector<std::atomic<int>> runs(64);
  std::atomic<int> inside{0}, most{0};
  ASSERT_TRUE(pool.run(runs.size(), [&](std::size_t i) {
    const int now = inside.fetch_add(1) + 1;
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    // Each task waits (bounded) for a second one to be running beside it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (most.load() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    runs[i].fetch_add(1);
    inside.fetch_sub(1);
  }));
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_GE(most.load(), 2);
}

TEST(StretchPool, AThrowingTaskIsReportedAndThePoolGoesOn) {
  StretchPool pool(2);
  std::atomic<int> ran{0};
  EXPECT_FALSE(pool.run(10, [&](std::size_t i) {
    ran.fetch_add(1);
    if (i == 3) throw std::runtime_error("échec");
  }));
  EXPECT_EQ(ran.load(), 10);
  EXPECT_TRUE(pool.run(5, [&](std::size_t) { ran.fetch_add(1); }));
  EXPECT_EQ(ran.load(), 15);
}

// Many short jobs back to back: a worker that wakes late for one job must never run a task of the next
// with the last one's function, nor miss an index.
TEST(StretchPool, BackToBackJobsKeepTheirOwnTasks) {
  StretchPool pool(4);
  std::vector<int> sums(2000, 0);
  for (std::size_t job = 0; job < sums.size(); ++job) {
    std::atomic<int> sum{0};
    ASSERT_TRUE(
        pool.run(1 + job % 7, [&sum, job](std::size_t i) { sum.fetch_add(static_cast<int>(job + i)); }));
    sums[job] = sum.load();
  }
  for (std::size_t job = 0; job < sums.size(); ++job) {
    const int n = static_cast<int>(1 + job % 7);
    EXPECT_EQ(sums[job], n * static_cast<int>(job) + n * (n - 1) / 2) << job;
  }
}

TEST(StretchPool, WithoutWorkersTheCallerDoesItAll) {
  StretchPool pool(0);
  const auto me = std::this_thread::get_id();
  bool elsewhere = false;
  ASSERT_TRUE(pool.run(3, [&](std::size_t) { elsewhere = elsewhere || std::this_thread::get_id() != me; }));
  EXPECT_FALSE(elsewhere);
}

}  // namespace
}  // namespace zv::audio
