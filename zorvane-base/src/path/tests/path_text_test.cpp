/*
 * Table-driven tests of the path functions, which pass literal paths and compare the results with
 * expected texts or flags. Apart from the current directory, nothing is read from disk, so the
 * named files need not exist. Each table mixes plain cases with near misses, such as a folder
 * whose name merely begins like another.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace {

TEST(PathAbsolute, OnlyALeadingSlash) {
  EXPECT_TRUE(path_absolute("/"));
  // Two leading slashes count as absolute just as one does.
  EXPECT_TRUE(path_absolute("//srv/share"));
  EXPECT_FALSE(path_absolute(""));
  EXPECT_FALSE(path_absolute("Exports/a.wav"));
  EXPECT_FALSE(path_absolute("~/a.wav"));
  // No drive letters here: the first byte is "C", not "/".
  EXPECT_FALSE(path_absolute("C:\\Exports"));
}

// With base "/a/b", the path "/a/bc/x" fails at the second component, "b" against "bc", and comes
// back whole. The byte 0xFF in a name turns into the three bytes of U+FFFD.
TEST(PathRelativeSlashes, ComponentWise) {
  struct Case {
    const char* base;
    const char* path;
    const char* want;
  } cases[] = {
      {"/p", "/p/media/take 1.wav", "media/take 1.wav"},
      {"/p/", "/p//media/./x.wav", "media/x.wav"},
      {"/p", "/other/x.wav", "/other/x.wav"},
      {"/p", "/pp/x.wav", "/pp/x.wav"},
      {"/p", "/p", ""},
      {"/p/", "/p", ""},
      {"/p", "/p/a\\b.wav", "a\\b.wav"},
      {"/p", "p/x.wav", "p/x.wav"},
      {"/a/b", "/a/bc/x", "/a/bc/x"},
      {"/p", "/p/bad\xff.wav", "bad\xEF\xBF\xBD.wav"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_relative_slashes(c.base, c.path), c.want) << c.base << " " << c.path;
}

// "/" and "//" are equal because both are absolute with no components, while "p/Demo.zorvane"
// differs from "/p/Demo.zorvane" by the absolute flag alone.
TEST(PathEq, ComponentsNotText) {
  struct Case {
    const char* a;
    const char* b;
    bool eq;
  } cases[] = {
      {"/p/Demo.zorvane", "/p/Demo.zorvane", true},
      {"/p/./Demo.zorvane", "/p/Demo.zorvane", true},
      {"/p//Demo.zorvane/", "/p/Demo.zorvane", true},
      {"/p/Demo.zorvane", "/p/demo.zorvane", false},
      {"/p/x/../Demo.zorvane", "/p/Demo.zorvane", false},  // lexical: ".." is not resolved here
      {"/p/a\\b", "/p/a/b", false},
      {"p/Demo.zorvane", "/p/Demo.zorvane", false},
      {"/", "//", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_eq(c.a, c.b), c.eq) << c.a << " " << c.b;
}

// A folder counts as within itself, and a relative path is never within an absolute folder even
// when the names agree.
TEST(PathWithin, WholeComponentsOnly) {
  struct Case {
    const char* folder;
    const char* path;
    bool within;
  } cases[] = {
      {"/d/playlists/p", "/d/playlists/p/1000/mix.wav", true},
      {"/d/playlists/p", "/d/playlists/p", true},
      {"/d/playlists/p/", "/d/playlists//p/./1000/mix.wav", true},
      {"/d/playlists/p", "/d/playlists/p-2/1000/mix.wav", false},  // a longer name is not inside
      {"/d/playlists/p", "/d/playlists/mix.wav", false},
      {"/d/playlists/p", "d/playlists/p/mix.wav", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.folder, c.path), c.within) << c.folder << " " << c.path;
}

TEST(PathNormalizeAbsolute, OneIdentityPerFolder) {
  // Read at run time, so the relative cases hold wherever the test is started.
  const std::string cwd = std::filesystem::current_path().native();
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"/p/Demo.zorvane", "/p/Demo.zorvane"},
      {"/p/./x/../Demo.zorvane/", "/p/Demo.zorvane"},
      {"/p//Demo.zorvane//", "/p/Demo.zorvane"},
      {"/", "/"},
      {"/..", "/"},
      {"Demo.zorvane", cwd + "/Demo.zorvane"},
      {"./a/../Demo.zorvane", cwd + "/Demo.zorvane"},
  };
  for (const auto& c : cases) {
    auto r = path_normalize_absolute(c.in);
    // Must stop the test here: calling value() on an error ends in result_misuse, which does not
    // return.
    ASSERT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(r.value().native(), c.want) << c.in;
  }
  auto empty = path_normalize_absolute("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().code, "io.error");
  // Only its presence is checked, not the wording.
  EXPECT_FALSE(empty.error().params.at("detail").empty());
}

}  // namespace
}  // namespace zv
