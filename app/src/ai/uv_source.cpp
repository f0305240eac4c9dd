/*
 * Settles which uv archive to fetch and what to call it on disk. The build's values are the
 * starting point, a test-hook build may replace them as a set, and the published check then tells
 * whether the result can be downloaded.
 */
#include "app/src/ai/uv_source.h"

#include <charconv>
#include <cstdlib>

#include "app/src/download/download.h"
#include "zorvane/test_hooks.h"

namespace zv {

UvSource uv_source() {
  UvSource s{ZORVANE_UV_URL, 0, ZORVANE_UV_SHA256};
  const std::string_view size = ZORVANE_UV_SIZE;
  // A size that does not parse leaves 0 in place, which uv_source_published refuses.
  std::from_chars(size.data(), size.data() + size.size(), s.size);
#ifdef ZORVANE_TEST_HOOKS
  // The three are taken together or not at all, so a test never mixes its archive with the production
  // digest.
  const char* url = std::getenv("ZORVANE_TEST_UV_URL");
  const char* bytes = std::getenv("ZORVANE_TEST_UV_SIZE");
  const char* digest = std::getenv("ZORVANE_TEST_UV_SHA256");
  if (url && bytes && digest && std::string_view(url).starts_with("http://127.0.0.1:")) {
    std::uint64_t n = 0;
    const std::string_view t = bytes;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The whole text must be digits: "12x" stops early and keeps the build's values.
    if (ec == std::errc() && end == t.data() + t.size()) s = UvSource{url, n, digest, true};
  }
#endif
  return s;
}

bool uv_source_published(const UvSource& source) {
  return source.size > 0 && download_digest_published(source.sha256);
}

std::string uv_archive_file_name(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  path = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  std::string_view ext;
  // Tested first, since the last dot alone would give ".gz". A query is already cut:
  // "/a/uv.zip?x=1" gives ".zip".
  if (path.ends_with(".tar.gz")) {
    ext = ".tar.gz";
  } else if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos && dot > 0) {
    ext = path.substr(dot);
  }
  return "uv-" + std::string(kUvVersion) + std::string(ext);
}

}  // namespace zv
