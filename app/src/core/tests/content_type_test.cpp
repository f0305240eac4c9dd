/*
 * Checks how a content type is chosen from a path and the first bytes of its content. The first
 * test runs a table through content_type_for, where a known extension decides and the bytes are
 * used when it does not. The second asks content_type_by_extension directly, where a key that is
 * not in the table gives an empty result.
 */
#include "app/src/core/content_type.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zv {
namespace {

TEST(ContentType, ByExtensionThenByTheFirstBytes) {
  const std::vector<std::uint8_t> woff2{'w', 'O', 'F', '2', 0, 1};
  const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const std::vector<std::uint8_t> jpeg{0xff, 0xd8, 0xff, 0xe0};
  // The four zeros stand where a RIFF header keeps its size, so the WebP match expected below
  // cannot rest on a real size.
  const std::vector<std::uint8_t> webp{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  const std::vector<std::uint8_t> none;
  struct Case {
    const char* path;
    // A reference, so the vectors above must outlive the table.
    const std::vector<std::uint8_t>& head;
    const char* type;
  } cases[] = {
      {"/index.html", none, "text/html"},
      {"/assets/index-1.js", none, "text/javascript"},
      {"/a.mjs", none, "text/javascript"},
      {"/assets/index-1.css", none, "text/css"},
      {"/a.json", none, "application/json"},
      {"/assets/index-1.js.map", none, "application/json"},
      {"/assets/font-1", woff2, "font/woff2"},  // sniffed
      {"/covers/abc", png, "image/png"},
      {"/covers/abc.bin", jpeg, "image/jpeg"},
      {"/covers/abc", webp, "image/webp"},
      {"/covers/abc.png", jpeg, "image/png"},  // the extension wins
      {"/x.tar", none, "application/octet-stream"},
      {"/dir.js/file", none, "application/octet-stream"},  // a dot in a folder name is no extension
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path, c.head), c.type) << c.path;
}

TEST(ContentType, TheTableComparesWithCase) {
  EXPECT_EQ(content_type_by_extension("svg"), "image/svg+xml");
  EXPECT_EQ(content_type_by_extension("woff2"), "font/woff2");
  EXPECT_FALSE(content_type_by_extension("PNG"));
  EXPECT_FALSE(content_type_by_extension(".png"));
  EXPECT_FALSE(content_type_by_extension(""));
}

}  // namespace
}  // namespace zv
