#include "zorvane-audio/src/source/ogg_links.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zv::audio::detail {
namespace {

constexpr std::size_t kPageHeader = 27;
// The largest page: its header, 255 lacing values and 255 segments of 255 bytes.
constexpr std::size_t kMaxPage = kPageHeader + 255 + 255 * 255;

std::vector<std::uint8_t> read_at(int fd, std::int64_t at, std::size_t want) {
  std::vector<std::uint8_t> b(want);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t r =
        ::pread(fd, b.data() + got, want - got, static_cast<off_t>(at + static_cast<std::int64_t>(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  b.resize(got);
  return b;
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool page_at(const std::vector<std::uint8_t>& b, std::size_t i) {
  return i + kPageHeader <= b.size() && std::memcmp(&b[i], "OggS", 4) == 0 && b[i + 4] == 0;
}

}  // namespace

bool ogg_chained(int fd, std::int64_t size) {
  if (size < static_cast<std::int64_t>(kPageHeader)) return false;

  // The streams of the first link: the pages that open them (flag 2) come before any other page.
  std::vector<std::uint32_t> serials;
  std::int64_t at = 0;
  for (;;) {
    const std::vector<std::uint8_t> h = read_at(fd, at, kPageHeader + 255);
    if (!page_at(h, 0) || (h[5] & 2) == 0) break;
    serials.push_back(le32(&h[14]));
    const std::size_t segments = h[26];
    if (h.size() < kPageHeader + segments) break;
    std::int64_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += h[kPageHeader + i];
    at += static_cast<std::int64_t>(kPageHeader + segments) + body;
  }
  if (serials.empty()) return false;

  // The last page of the file: the last capture pattern in its final stretch.
  const std::int64_t from = std::max<std::int64_t>(0, size - static_cast<std::int64_t>(kMaxPage));
  const std::vector<std::uint8_t> tail = read_at(fd, from, static_cast<std::size_t>(size - from));
  for (std::size_t i = tail.size() >= kPageHeader ? tail.size() - kPageHeader + 1 : 0; i-- > 0;) {
    if (!page_at(tail, i)) continue;
    return std::find(serials.begin(), serials.end(), le32(&tail[i + 14])) == serials.end();
  }
  return false;
}

}  // namespace zv::audio::detail
