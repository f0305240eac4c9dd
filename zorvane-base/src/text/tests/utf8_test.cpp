/*
 * Runs ill-formed byte sequences through the lossy conversion and the validity check together,
 * then tests trimming and counting.
 */
#include "zorvane-base/src/text/utf8.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(Utf8, LossyReplacesEachMaximalIllFormedSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain é 🎵", "plain é 🎵"},
      {"a\xff"
       "b",
       "a" + r + "b"},
      {"\xC0\x80", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE2\x82", r},                      // truncated at the end
      {"\xE2\x82x", r + "x"},               // truncated before ASCII
      {"\xF0\x9F\x8E", r},
      {"\x80\x80", r + r},
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    // For these inputs, valid must mean the same as left unchanged by the conversion.
    EXPECT_EQ(utf8_valid(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, TrimsWhiteSpaceAndCountsScalars) {
  // The wide spaces are U+00A0 (two bytes) and U+3000 (three bytes).
  EXPECT_EQ(utf8_trim(" \t\xC2\xA0 mot \xE3\x80\x80\n"), "mot");
  // Five bytes, of which two continue a sequence: three code points.
  EXPECT_EQ(utf8_scalar_count("été"), 3u);
}

}  // namespace
}  // namespace zv
