#include "zorvane-transcribe/src/graph/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zv::transcribe {
namespace {

struct Take {
  int step;
  size_t bytes;
  int last;  // the last step that reads it
};

// Buffers alive at the same time, as a run's steps would take them.
const std::vector<Take> kTakes = {{0, 1000, 2},
                                  {0, 64, 0},
                                  {1, 4000, 3},
                                  {2, 1000, 4},
                                  {3, 500, 3},
                                  {4, 8000, 5},
                                  {5, 100, Arena::kForever}};

std::vector<char*> run(Arena& arena, const std::vector<Take>& takes) {
  arena.begin_run();
  std::vector<char*> at;
  for (const Take& t : takes) {
    arena.begin_step(t.step);
    at.push_back(static_cast<char*>(arena.take(t.bytes)));
    if (arena.recording()) arena.read_until(arena.buffer_at(at.back()), t.last);
  }
  return at;
}

bool overlap(const char* a, size_t na, const char* b, size_t nb) {
  return a < b + nb && b < a + na;
}

void expect_apart(const std::vector<Take>& takes, const std::vector<char*>& at) {
  for (size_t a = 0; a < takes.size(); ++a) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(at[a]) % 64, 0u) << a;
    for (size_t b = a + 1; b < takes.size(); ++b) {
      const bool together = takes[a].step <= takes[b].last && takes[b].step <= takes[a].last;
      if (together) {
        EXPECT_FALSE(overlap(at[a], takes[a].bytes, at[b], takes[b].bytes)) << a << " and " << b;
      }
    }
  }
}

TEST(Arena, PlannedRunsReuseOneBlockWithoutOverlaps) {
  Arena arena;
  EXPECT_TRUE(arena.recording());
  expect_apart(kTakes, run(arena, kTakes));
  const auto second = run(arena, kTakes);
  EXPECT_FALSE(arena.recording());
  expect_apart(kTakes, second);
  EXPECT_EQ(run(arena, kTakes), second);  // the same places, run after run
  size_t total = 0;
  for (const Take& t : kTakes) total += t.bytes;
  EXPECT_LT(arena.block_bytes(), total);  // buffers that are never alive together share bytes
}

TEST(Arena, OtherSizesTakeBuffersOfTheirOwnAndRecordAgain) {
  Arena arena;
  run(arena, kTakes);
  std::vector<Take> other = kTakes;
  other[3].bytes = 3000;  // a fault of the caller: the plan no longer fits
  expect_apart(other, run(arena, other));
  run(arena, other);
  EXPECT_TRUE(arena.recording());  // the plan was dropped: this run recorded the new sizes
  expect_apart(other, run(arena, other));
  EXPECT_FALSE(arena.recording());
}

}  // namespace
}  // namespace zv::transcribe
