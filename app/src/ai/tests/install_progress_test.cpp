// Installation progress: the download's share of the bar, and the package estimate from a cache that
// the test grows, shrinks and overfills, walked no more than once per interval.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "app/src/ai/install_progress.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using Clock = PackagesProgress::Clock;

// Creates the parent folders first, because an ofstream does not make them and would fail without
// a word. The stream is a temporary that closes at the end of its statement, so the bytes are on
// disk before the next tick measures the cache.
void write_bytes(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(n, 'x');
}

class PackagesProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs the writable buffer of a string, not a
    // literal.
    std::string tmpl = (fs::temp_directory_path() / "zv-install-progress-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    // The cache folder is named but not made, so a test can begin without one.
    cache = root / "cache";
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root, cache;
  // Ticks take the time as an argument, so the tests move by adding to this fixed point and need
  // no sleeping.
  const Clock::time_point t0{};
};

TEST(UvDownloadFraction, ScalesOverTheArchiveSize) {
  const struct {
    std::uint64_t received, size;
    // The download owns the first 0.04 of the bar: 500 of 1000 bytes give 0.5 * 0.04 = 0.02.
    // Receiving 5000 of 1000 stays at 0.04, and a size of 0 gives 0.0 instead of a division by
    // zero.
    double fraction;
  } cases[] = {{0, 1000, 0.0}, {500, 1000, 0.02}, {1000, 1000, 0.04}, {5000, 1000, 0.04}, {10, 0, 0.0}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(uv_download_fraction(c.received, c.size), c.fraction) << c.received;
}

TEST_F(PackagesProgressTest, GrowthOverExpectedCappedAndShrinkCountsZero) {
  // Written before the estimate is built, so these 400 bytes become the start size and do not
  // count as growth.
  write_bytes(cache / "a" / "old.whl", 400);
  PackagesProgress p(cache, 1000, t0);
  EXPECT_EQ(p.start_size(), 400u);
  auto first = p.tick(t0);  // the first poll reports at once
  ASSERT_TRUE(first.has_value());
  EXPECT_DOUBLE_EQ(*first, 0.1);

  write_bytes(cache / "b" / "c" / "new.whl", 500);
  auto half = p.tick(t0 + std::chrono::seconds(2));
  ASSERT_TRUE(half.has_value());
  // The cache holds 900 bytes, 500 more than at the start; against 1000 expected that is 0.1 + 0.8
  // * 0.5 = 0.5.
  EXPECT_DOUBLE_EQ(*half, 0.1 + 0.8 * 0.5);

  write_bytes(cache / "d.whl", 5000);
  auto over = p.tick(t0 + std::chrono::seconds(4));
  ASSERT_TRUE(over.has_value());
  // Growth is now 5500 of 1000 expected. The share stops at 0.98, which puts the highest estimate
  // at 0.1 + 0.784 = 0.884.
  EXPECT_DOUBLE_EQ(*over, 0.1 + 0.8 * 0.98);
  EXPECT_LE(*over, 0.884 + 1e-12);

  fs::remove_all(cache);
  auto shrunk = p.tick(t0 + std::chrono::seconds(6));
  ASSERT_TRUE(shrunk.has_value());
  // The size is now 0, below the start of 400. An unsigned difference would wrap to a huge growth
  // and jump to the cap; a shrink has to read as no growth.
  EXPECT_DOUBLE_EQ(*shrunk, 0.1);
}

TEST_F(PackagesProgressTest, WalksAtMostOncePerInterval) {
  PackagesProgress p(cache, 1000, t0);  // no cache folder yet: start size 0
  EXPECT_EQ(p.start_size(), 0u);
  ASSERT_TRUE(p.tick(t0).has_value());
  write_bytes(cache / "x", 250);
  // The 250 new bytes are already there, yet no value comes back until the interval has passed;
  // 1999 ms is one short of it.
  for (int ms : {250, 500, 1999}) EXPECT_FALSE(p.tick(t0 + std::chrono::milliseconds(ms)).has_value()) << ms;
  auto next = p.tick(t0 + std::chrono::milliseconds(2000));
  ASSERT_TRUE(next.has_value());
  EXPECT_DOUBLE_EQ(*next, 0.1 + 0.8 * 0.25);
  // The interval runs from the last walk at 2000 ms, not from the start, so 3999 ms is again one
  // short.
  EXPECT_FALSE(p.tick(t0 + std::chrono::milliseconds(3999)).has_value());
}

TEST(PackagesExpectedGrowth, PerVariant) {
  // 608,174,080 is 580 * 1,048,576 and the Cuda figure is 3000 * 1,048,576.
  EXPECT_EQ(packages_expected_growth(Variant::Cpu), 608'174'080u);
  EXPECT_EQ(packages_expected_growth(Variant::Cuda), 3'145'728'000u);
}

}  // namespace
}  // namespace zv
