#include "zorvane-audio/src/source/info_tag.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "zorvane-audio/src/source/frame_header.h"

namespace zv::audio::detail {
namespace {

constexpr std::int64_t kLongestFrame = 2881;  // MPEG-2 layer II at 160 kb/s and 8 kHz, padded

std::uint32_t be32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// The cut of the Info frame held in `f` (its whole bytes).
std::optional<PaddingCut> cut_of(const std::uint8_t* f, std::size_t size, const FrameHeader& h) {
  std::size_t at = 4 + h.side_info;
  const auto has = [&](std::size_t n) { return at + n <= size; };
  if (!has(8) || (std::memcmp(f + at, "Xing", 4) != 0 && std::memcmp(f + at, "Info", 4) != 0)) return {};
  const std::uint32_t flags = be32(f + at + 4);
  at += 8;
  std::int64_t frames = 0;
  if (flags & 1) {
    if (!has(4)) return {};
    frames = be32(f + at);
    at += 4;
  }
  if (flags & 2) at += 4;    // bytes
  if (flags & 4) at += 100;  // table of contents
  if (flags & 8) at += 4;    // quality
  // The encoder's version, 12 bytes of gains and flags, then the delays: 12 bits each.
  if (!has(24)) return {};
  const bool ours = std::memcmp(f + at, "LAME", 4) == 0 || std::memcmp(f + at, "Lavf", 4) == 0 ||
                    std::memcmp(f + at, "Lavc", 4) == 0;
  if (!ours || frames == 0) return {};
  const std::uint32_t delays = (f[at + 21] << 16) | (f[at + 22] << 8) | f[at + 23];
  const std::int64_t end_pad = delays & 4095;
  const std::int64_t samples = frames * h.samples;
  // FFmpeg's decoder delay of 528 + 1 samples is part of what the demuxer counts.
  return PaddingCut{samples - end_pad + 528 + 1, samples};
}

}  // namespace

std::optional<PaddingCut> mp3_padding_cut(int fd, std::int64_t first_packet) {
  if (first_packet < 4) return {};
  const std::int64_t from = std::max<std::int64_t>(0, first_packet - kLongestFrame);
  std::vector<std::uint8_t> b(static_cast<std::size_t>(first_packet - from));
  std::size_t got = 0;
  while (got < b.size()) {
    const ssize_t r = ::pread(fd, b.data() + got, b.size() - got, static_cast<off_t>(from + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    got += static_cast<std::size_t>(r);
  }
  // The frame that ends where the first packet begins.
  for (std::size_t q = b.size() - 4;; --q) {
    const FrameHeader h = frame_header(RawStream::Mpeg, b.data() + q, b.size() - q);
    if (h.length == b.size() - q) return cut_of(b.data() + q, h.length, h);
    if (q == 0) return {};
  }
}

}  // namespace zv::audio::detail
