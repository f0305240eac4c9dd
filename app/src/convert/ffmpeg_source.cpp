/*
 * Turns build-time macros into the archive's identity and the ordered list of addresses to try for
 * it. The caller takes the archive first, asks whether its digest allows a download, then passes
 * the same archive on for its addresses, since its name ends both of them.
 */
#include "app/src/convert/ffmpeg_source.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "app/src/download/download.h"
#include "app/src/download/download_base.h"
#include "zorvane/test_hooks.h"

namespace zv {

namespace {

std::string mirror_base() {
#ifdef ZORVANE_TEST_HOOKS
  if (const char* test = std::getenv("ZORVANE_TEST_FFMPEG_MIRROR")) return test;
#endif
  return ZORVANE_FFMPEG_MIRROR;
}

}  // namespace

FfmpegArchive ffmpeg_archive() {
  FfmpegArchive a{ZORVANE_FFMPEG_ARCHIVE, ZORVANE_FFMPEG_SIZE, ZORVANE_FFMPEG_SHA256};
#ifdef ZORVANE_TEST_HOOKS
  if (const char* test = std::getenv("ZORVANE_TEST_FFMPEG_ARCHIVE")) {
    const std::string_view text = test;
    const std::size_t colon = text.find(':');
    std::uint64_t size = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + std::min(colon, text.size()), size);
    // The colon is tested first, so the pointer sum is never formed from npos. "120:ab" gives size
    // 120 and digest "ab"; "12x:ab" stops the parse at the x and leaves both built values.
    if (colon != std::string_view::npos && ec == std::errc() && end == text.data() + colon) {
      a.size = size;
      a.sha256 = std::string(text.substr(colon + 1));
    }
  }
#endif
  return a;
}

std::optional<AppError> ffmpeg_download_unavailable(const FfmpegArchive& archive) {
  if (!download_digest_published(archive.sha256)) return download_no_digest();
  return std::nullopt;
}

std::vector<std::optional<std::string>> ffmpeg_source_urls(const FfmpegArchive& archive) {
  std::vector<std::optional<std::string>> urls;
  const std::string base = download_base();
  // The base is joined as it stands, so it must end with its own slash. An empty one still takes
  // its place in the list.
  urls.push_back(base.empty() ? std::nullopt : std::optional(base + "zorvane/ffmpeg/" + archive.name));
  const std::string mirror = mirror_base();
  urls.push_back(mirror.empty() ? std::nullopt
                                : std::optional(mirror + "autobuild-2026-12-06-12-40/" + archive.name));
  return urls;
}

}  // namespace zv
