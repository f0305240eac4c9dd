/*
 * Checks the exact text of unified_diff, then the files and the message that golden_compare leaves
 * after a match, a text mismatch, a binary mismatch and a missing golden file. The diff cases are
 * a table and need no disk. The other tests share a fixture that gives each an empty folder, with
 * the expectations under fixtures and the evidence under out.
 */
#include "testing/golden.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace zv {
namespace {
namespace fs = std::filesystem;

// A file that does not exist reads as "", so comparing with non-empty content also proves that it
// was written.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

class Golden : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart; the removal clears what
    // an earlier process with the same id may have left.
    dir = fs::temp_directory_path() / ("zv-golden-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "fixtures");
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// In the "far apart" case eleven unchanged lines lie between the added 0 and the removed 12, more
// than the six that one hunk can bridge. The second hunk starts at 9 on the old side and 10 on the
// new one, because of the added line. In the "near" case only 3, 4 and 5 lie between the changes,
// so they share a hunk.
TEST(UnifiedDiff, HunksWithThreeLinesOfContext) {
  struct Case {
    const char* what;
    std::string a, b, want;
  } cases[] = {
      {"same text", "a\nb\n", "a\nb\n", ""},
      {"one line changed", "1\n2\n3\n4\n5\n", "1\n2\nX\n4\n5\n",
       "--- a\n+++ b\n@@ -1,5 +1,5 @@\n 1\n 2\n-3\n+X\n 4\n 5\n"},
      {"appended to an empty file", "", "x\n", "--- a\n+++ b\n@@ -0,0 +1 @@\n+x\n"},
      {"far apart: two hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n",
       "0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n",
       "--- a\n+++ b\n@@ -1,3 +1,4 @@\n+0\n 1\n 2\n 3\n@@ -9,4 +10,3 @@\n 9\n 10\n 11\n-12\n"},
      {"near: one hunk", "1\n2\n3\n4\n5\n6\n", "1\nX\n3\n4\n5\nY\n",
       "--- a\n+++ b\n@@ -1,6 +1,6 @@\n 1\n-2\n+X\n 3\n 4\n 5\n-6\n+Y\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(unified_diff(c.a, c.b, "a", "b"), c.want) << c.what;
}

TEST_F(Golden, MatchLeavesNothingAndRemovesOldEvidence) {
  write(dir / "fixtures" / "doc.json", "{\n  \"a\": 1\n}");
  fs::create_directories(dir / "out");
  // Stands for the output of an earlier mismatch, which the match has to remove.
  write(dir / "out" / "doc.json.actual", "stale");
  EXPECT_TRUE(golden_compare(dir / "fixtures" / "doc.json", dir / "out", "{\n  \"a\": 1\n}"));
  EXPECT_FALSE(fs::exists(dir / "out" / "doc.json.actual"));
  EXPECT_FALSE(fs::exists(dir / "out" / "doc.json"));
}

TEST_F(Golden, TextMismatchWritesBothSidesAndADiff) {
  const std::string expected = "{\n  \"a\": 1,\n  \"b\": 2\n}";
  const std::string actual = "{\n  \"a\": 1,\n  \"b\": 3\n}";
  write(dir / "fixtures" / "doc.json", expected);
  const auto r = golden_compare(dir / "fixtures" / "doc.json", dir / "out", actual);
  ASSERT_FALSE(r);
  EXPECT_EQ(read(dir / "out" / "doc.json"), expected);
  EXPECT_EQ(read(dir / "out" / "doc.json.actual"), actual);
  const std::string message = r.message();
  // Context lines carry the diff's own space before the two of the JSON, hence three before "a".
  // All four lines fit in the context, so the hunk covers the whole file.
  EXPECT_NE(message.find("@@ -1,4 +1,4 @@\n {\n   \"a\": 1,\n-  \"b\": 2\n+  \"b\": 3\n }\n"),
            std::string::npos)
      << message;
  // The fixture itself is never touched.
  EXPECT_EQ(read(dir / "fixtures" / "doc.json"), expected);
}

TEST_F(Golden, BinaryMismatchIsDiffedAsHexAndAMissingGoldenKeepsTheOutput) {
  // The explicit length keeps the zero bytes; without it the string would end after the fifth
  // byte. Those zeros also make is_text refuse it, which selects the hex dumps.
  const std::string expected("RIFF\x24\0\0\0WAVE", 12);
  std::string actual = expected;
  actual[4] = '\x25';
  write(dir / "fixtures" / "h.wav", expected);
  const auto r = golden_compare(dir / "fixtures" / "h.wav", dir / "out", actual);
  ASSERT_FALSE(r);
  EXPECT_EQ(read(dir / "out" / "h.wav.actual"), actual);
  const std::string message = r.message();
  EXPECT_NE(message.find("-00000000  52 49 46 46 24 00 00 00 57 41 56 45"), std::string::npos) << message;
  EXPECT_NE(message.find("+00000000  52 49 46 46 25 00 00 00 57 41 56 45"), std::string::npos) << message;

  const auto missing = golden_compare(dir / "fixtures" / "none.txt", dir / "out", "new output");
  ASSERT_FALSE(missing);
  EXPECT_EQ(read(dir / "out" / "none.txt.actual"), "new output");
  // With no expectation to copy, only the .actual file is written.
  EXPECT_FALSE(fs::exists(dir / "out" / "none.txt"));
}

}  // namespace
}  // namespace zv
