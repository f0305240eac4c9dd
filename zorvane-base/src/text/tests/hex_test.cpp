/*
 * Checks the encoder on text and on raw bytes, then the decoder on a table of accepted and refused
 * texts, and last the value of single digits at the edges.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "zorvane-base/src/text/hex.h"

namespace zv {
namespace {

TEST(Hex, LowerCaseTwoDigitsPerByte) {
  EXPECT_EQ(hex_lower_encode(std::string_view("abc")), "616263");
  EXPECT_EQ(hex_lower_encode(std::string_view("")), "");
  std::array<std::uint8_t, 32> digest{};
  // The cast keeps the low eight bits: i = 0 gives 250 (fa), i = 1 gives 287 - 256 = 31 (1f), the
  // four digits expected below.
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 37 + 250);
  const std::string h = hex_lower_encode(digest);
  ASSERT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(h.substr(0, 4), "fa1f");
}

TEST(Hex, EncodesEveryByteAsTwoLowerCaseDigits) {
  // 0x0A and 0x00 show that a high digit of zero is still written.
  const std::uint8_t bytes[] = {0x0A, 0xAB, 0x00, 0xFF};
  EXPECT_EQ(hex_lower_encode(std::span<const std::uint8_t>(bytes)), "0aab00ff");
  EXPECT_EQ(hex_lower_encode(std::string_view()), "");
}

TEST(Hex, DecodesTwoDigitsOfEitherCasePerByte) {
  const struct {
    std::string_view text;
    bool accepted;
  } cases[] = {
      {"0aAB00fF", true},    {"0aab00f", false},   // odd length
      {"0aab00ff00", false},                       // longer than the bytes
      {"0aab00fg", false},   {" 0aab00f", false},  // no white space here
      {"0x0aab00", false},
  };
  for (const auto& c : cases) {
    // Fresh for each case, since a refused text can leave its first bytes decoded.
    std::array<std::uint8_t, 4> out{};
    EXPECT_EQ(hex_decode(c.text, out), c.accepted) << c.text;
    if (c.accepted) {
      EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0x0A, 0xAB, 0x00, 0xFF}));
    }
  }
  EXPECT_EQ(hex_digit_value('7'), 7);
  EXPECT_EQ(hex_digit_value('e'), 14);
  EXPECT_EQ(hex_digit_value('E'), 14);
  EXPECT_EQ(hex_digit_value('g'), -1);
  EXPECT_EQ(hex_digit_value('\0'), -1);
}

}  // namespace
}  // namespace zv
