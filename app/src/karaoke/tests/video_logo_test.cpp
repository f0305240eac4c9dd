// The embedded logo is a whole PNG of 903 x 256 pixels, 8 bits per channel, RGBA.
#include <gtest/gtest.h>

#include <cstring>

#include "app/src/karaoke/video_logo.h"

namespace zv::karaoke {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

TEST(KaraokeVideoLogo, IsAn8BitRgbaPngOfTheMarksSize) {
  const auto png = karaoke_logo_png();
  ASSERT_GT(png.size(), 33u + 12u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
  EXPECT_EQ(be32(png.data() + 16), 903u);
  EXPECT_EQ(be32(png.data() + 20), 256u);
  EXPECT_EQ(png[24], 8);  // bits per channel
  EXPECT_EQ(png[25], 6);  // RGBA
  EXPECT_EQ(std::memcmp(png.data() + png.size() - 8, "IEND", 4), 0);
}

}  // namespace
}  // namespace zv::karaoke
