/*
 * Checks case mapping on letters, their neighbours and non-ASCII bytes, then runs one table of
 * pairs through both comparisons.
 */
#include "zorvane-base/src/text/ascii_case.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(AsciiCase, OnlyAsciiLettersChange) {
  // The characters @ [ ` { sit directly beside the letter ranges in ASCII, so a range one too wide
  // would change them.
  EXPECT_EQ(ascii_lower("MP3 Été.WAV @[`{"), "mp3 Été.wav @[`{");
  EXPECT_EQ(ascii_upper("mp3 été.wav @[`{"), "MP3 éTé.WAV @[`{");
  EXPECT_EQ(ascii_lower('Z'), 'z');
  EXPECT_EQ(ascii_lower('['), '[');
  // The explicit length is needed because of the NUL inside: without it the string would end after
  // two bytes.
  EXPECT_EQ(ascii_lower(std::string("\xC3\x89\0A", 4)), std::string("\xC3\x89\0a", 4));
}

TEST(AsciiCase, EqualAndSuffixIgnoringCase) {
  const struct {
    std::string_view a, b;
    bool equal, ends;
  } cases[] = {
      {"Demo.ZORVANE", ".zorvane", false, true},
      {".Zorvane", ".zorvane", true, true},
      {"zorvane", ".zorvane", false, false},
      {"x.mp4", ".MP4", false, true},
      {"Été", "été", false, false},  // É is not ASCII: the bytes differ
      {"CON", "con", true, true},
      {"", "", true, true},
      {"a", "", false, true},
      {"COM1", "com2", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_iequal(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(ascii_iends_with(c.a, c.b), c.ends) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace zv
