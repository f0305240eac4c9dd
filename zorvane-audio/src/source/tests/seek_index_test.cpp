#include "zorvane-audio/src/source/seek_index.h"

#include <gtest/gtest.h>

namespace zv::audio::detail {
namespace {

// Packets of 1152 frames, 400 bytes each, from frame 0 and byte 1000, as a raw MPEG stream reads them; the
// timestamps run on a clock of their own (320 ticks a frame).
void read_packets(SeekIndex& index, std::int64_t from, std::int64_t count) {
  for (std::int64_t i = from; i < from + count; ++i) index.note(1000 + 400 * i, 320 * 1152 * i, 1152 * i);
}

TEST(SeekIndex, KeepsAPointEverySpacingAndFindsTheLastOneBeforeAFrame) {
  SeekIndex index(10000);
  read_packets(index, 0, 100);
  // Points at the first packet a spacing past the last one: frames 10368 (9), 20736 (18), ...
  ASSERT_EQ(index.size(), 11u);
  const struct {
    std::int64_t frame;
    std::int64_t want;  // -1: none
  } cases[] = {{0, -1}, {10367, -1}, {10368, 10368}, {20735, 10368}, {20736, 20736}, {1'000'000, 114048}};
  for (const auto& c : cases) {
    const auto p = index.at_or_before(c.frame);
    if (c.want < 0) {
      EXPECT_FALSE(p) << c.frame;
      continue;
    }
    ASSERT_TRUE(p) << c.frame;
    EXPECT_EQ(p->frame, c.want) << c.frame;
    EXPECT_EQ(p->ts, 320 * c.want) << c.frame;
    EXPECT_EQ(p->pos, 1000 + 400 * (c.want / 1152)) << c.frame;
  }
  // Reading a covered part again, or a packet without a file offset, adds nothing.
  read_packets(index, 30, 40);
  index.note(-1, 0, 10'000'000);
  EXPECT_EQ(index.size(), 11u);
  // Nothing is kept without a spacing.
  SeekIndex none;
  read_packets(none, 0, 100);
  EXPECT_EQ(none.size(), 0u);
}

TEST(SeekIndex, StaysBoundedOverAnyLengthAndStillCoversIt) {
  // A point per packet until the bound, then every other one goes and the spacing doubles, again and again.
  SeekIndex index(1152);
  const std::int64_t packets = 8 * static_cast<std::int64_t>(SeekIndex::kMaxPoints) + 7;
  read_packets(index, 0, packets);
  EXPECT_LE(index.size(), SeekIndex::kMaxPoints);
  EXPECT_GE(index.size(), SeekIndex::kMaxPoints / 2);
  EXPECT_EQ(index.spacing(), 8 * 1152);
  // The last point lies within a spacing of the last packet, every lookup within two spacings below it.
  const std::int64_t last = 1152 * (packets - 1);
  ASSERT_TRUE(index.at_or_before(last));
  EXPECT_GT(index.at_or_before(last)->frame, last - index.spacing());
  for (std::int64_t f = 2 * index.spacing(); f <= last; f += 997 * 1152) {
    const auto p = index.at_or_before(f);
    ASSERT_TRUE(p) << f;
    EXPECT_LE(p->frame, f);
    EXPECT_GT(p->frame, f - 2 * index.spacing()) << f;
  }
}

}  // namespace
}  // namespace zv::audio::detail
