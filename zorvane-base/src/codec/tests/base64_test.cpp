/*
 * Round trips of 0 to 4 bytes cover each possible padding count.
 */
#include "zorvane-base/src/codec/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zv {
namespace {

TEST(Base64, RoundTripsAndRefusesBadText) {
  for (std::vector<uint8_t> v : {std::vector<uint8_t>{}, {0}, {0, 1}, {0, 1, 255}, {9, 8, 7, 6}}) {
    auto back = base64_decode(base64_encode(v));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
  }
  EXPECT_EQ(base64_encode({'a', 'b', 'c'}), "YWJj");
  EXPECT_FALSE(base64_decode("abc"));
  // The length is a multiple of four here, so the refusal comes from the foreign character.
  EXPECT_FALSE(base64_decode("a!c="));
}

}  // namespace
}  // namespace zv
