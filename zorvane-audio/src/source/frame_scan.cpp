#include "zorvane-audio/src/source/frame_scan.h"

#include <unistd.h>

#include <cerrno>

namespace zv::audio::detail {
namespace {

constexpr std::size_t kWindow = 65536;
// The longest frame of either kind (an ADTS frame's 13-bit length) and the next header after it.
constexpr std::int64_t kReach = 8191 + kHeaderBytes;

// The file's bytes [at, at + buffer.size()) or up to its end; false on a read error.
bool fill(int fd, std::int64_t at, std::int64_t size, std::vector<std::uint8_t>& buffer) {
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kWindow, size - at));
  buffer.resize(want);
  std::size_t got = 0;
  while (got < want) {
    const ssize_t r = ::pread(fd, buffer.data() + got, want - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

std::int64_t scan_frames(int fd, std::int64_t size, std::int64_t from, RawStream kind, std::uint32_t key,
                         ScanWindow& window,
                         const std::function<bool(std::int64_t pos, const FrameHeader& h)>& take) {
  std::vector<std::uint8_t>& buffer = window.bytes;
  if (window.at < 0 || from < window.at) window.clear();
  std::int64_t pos = from;
  for (;;) {
    const std::int64_t held = window.at < 0 ? pos : window.at + static_cast<std::int64_t>(buffer.size());
    if (window.at < 0 || (pos + kReach > held && held < size)) {
      window.at = pos;
      if (!fill(fd, pos, size, buffer)) {
        window.clear();
        return pos;
      }
    }
    const std::int64_t end = window.at + static_cast<std::int64_t>(buffer.size());
    const auto at = [&](std::int64_t p) { return buffer.data() + (p - window.at); };
    if (pos + static_cast<std::int64_t>(kHeaderBytes) > end) return pos;
    const FrameHeader h = frame_header(kind, at(pos), static_cast<std::size_t>(end - pos));
    if (h.length == 0 || h.key != key) return pos;
    const std::int64_t next = pos + static_cast<std::int64_t>(h.length);
    if (next + static_cast<std::int64_t>(kHeaderBytes) > end) return pos;  // the last frame, or a cut one
    const FrameHeader after = frame_header(kind, at(next), static_cast<std::size_t>(end - next));
    if (after.length == 0 || after.key != key) return pos;
    if (!take(pos, h)) return pos;
    pos = next;
  }
}

}  // namespace zv::audio::detail
