#include "zorvane-audio/src/source/seek_index.h"

#include <gtest/gtest.h>

namespace zv::audio::detail {
namespace {

// Packets of 1152 ticks, 400 bytes each, from tick 0 and byte 1000, as a raw MPEG stream reads them.
void read_packets(SeekIndex& index, std::int64_t from, std::int64_t count) {
  for (std::int64_t i = from; i < from + count; ++i) index.note(1000 + 400 * i, 1152 * i);
}

TEST(SeekIndex, KeepsAPointEverySpacingAndFindsTheLastOneBeforeATime) {
  SeekIndex index(0, 10000);
  read_packets(index, 0, 100);
  // Points at the first packet a spacing past the last one: ticks 10368 (9), 20736 (18), ...
  ASSERT_EQ(index.size(), 11u);
  const struct {
    std::int64_t ts;
    std::int64_t want_ts;  // -1: none
  } cases[] = {{0, -1}, {10367, -1}, {10368, 10368}, {20735, 10368}, {20736, 20736}, {1'000'000, 114048}};
  for (const auto& c : cases) {
    const auto p = index.at_or_before(c.ts);
    if (c.want_ts < 0) {
      EXPECT_FALSE(p) << c.ts;
      continue;
    }
    ASSERT_TRUE(p) << c.ts;
    EXPECT_EQ(p->ts, c.want_ts) << c.ts;
    EXPECT_EQ(p->pos, 1000 + 400 * (c.want_ts / 1152)) << c.ts;
  }
  // Reading a covered part again, or a packet without a file offset, adds nothing.
  read_packets(index, 30, 40);
  index.note(-1, 10'000'000);
  EXPECT_EQ(index.size(), 11u);
  // Nothing is kept without a spacing.
  SeekIndex none;
  read_packets(none, 0, 100);
  EXPECT_EQ(none.size(), 0u);
}

TEST(SeekIndex, StaysBoundedOverAnyLengthAndStillCoversIt) {
  // A point per packet until the bound, then every other one goes and the spacing doubles, again and again.
  SeekIndex index(0, 1152);
  const std::int64_t packets = 8 * static_cast<std::int64_t>(SeekIndex::kMaxPoints) + 7;
  read_packets(index, 0, packets);
  EXPECT_LE(index.size(), SeekIndex::kMaxPoints);
  EXPECT_GE(index.size(), SeekIndex::kMaxPoints / 2);
  EXPECT_EQ(index.spacing(), 8 * 1152);
  // The last point lies within a spacing of the last packet, every lookup within two spacings below it.
  const std::int64_t last = 1152 * (packets - 1);
  ASSERT_TRUE(index.at_or_before(last));
  EXPECT_GT(index.at_or_before(last)->ts, last - index.spacing());
  for (std::int64_t ts = 2 * index.spacing(); ts <= last; ts += 997 * 1152) {
    const auto p = index.at_or_before(ts);
    ASSERT_TRUE(p) << ts;
    EXPECT_LE(p->ts, ts);
    EXPECT_GT(p->ts, ts - 2 * index.spacing()) << ts;
  }
}

}  // namespace
}  // namespace zv::audio::detail
