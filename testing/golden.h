// Golden files for tests: the expected output lives in the test folder's tests/fixtures/. On a mismatch
// the expectation and the actual output are written side by side in the build's test folder, as
// golden/<name> and golden/<name>.actual, and the failure carries a unified diff of the two (of their hex
// dumps when either is not text), so a reviewer sees the change without running anything again.
#pragma once

#include "testing/build_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace zv {

// Compares `actual` with the file `golden`; on a mismatch (or a missing golden file) writes the copies
// into `evidence_dir`. A match removes what an earlier mismatch left there.
::testing::AssertionResult golden_compare(const std::filesystem::path& golden,
                                          const std::filesystem::path& evidence_dir, std::string_view actual);

// The lines of `a` and `b` as a unified diff with three lines of context ("" when they are the same).
std::string unified_diff(std::string_view a, std::string_view b, std::string_view a_name,
                         std::string_view b_name);

// Sixteen bytes a line: offset, hexadecimal bytes, printable characters.
std::string hex_dump(std::string_view bytes);

#if defined(ZV_TEST_SOURCE_DIR)
// `name` in the calling test folder's tests/fixtures/: EXPECT_TRUE(golden_match("x.json", text)).
inline ::testing::AssertionResult golden_match(std::string_view name, std::string_view actual) {
  return golden_compare(std::filesystem::path(ZV_TEST_SOURCE_DIR) / "tests" / "fixtures" / name,
                        zv_test_binary_dir() / "golden", actual);
}
#endif

}  // namespace zv
