// Private to the source folder: a run of frames of raw MPEG audio or ADTS read from the file's bytes with
// pread, without the demuxer. FFmpeg reads some 275,000 packets of a two-hour MP3 in a quarter of a second;
// hopping from header to header through the same bytes takes a small part of that, which a first seek far
// into a long file needs to be heard at once.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "zorvane-audio/src/source/frame_header.h"

namespace zv::audio::detail {

// The file's bytes last read, kept between scans: a walk that leaves the scan for a few packets (which only
// the demuxer and decoder can place) and comes back finds them still there.
struct ScanWindow {
  std::vector<std::uint8_t> bytes;
  std::int64_t at = -1;  // the file offset of bytes[0]; -1: none
  void clear() {
    bytes.clear();
    at = -1;
  }
};

// Walks frames from byte `from` of the file open as `fd`, of which `size` bytes may be read: each whole frame
// of the run's `key` that another such frame follows goes to `take`, until `take` answers false. Stops at
// anything else (stray bytes, a frame of another kind, the last frame of the file, a read error), where the
// demuxer takes over. Answers the offset of the first frame not taken. The window must be cleared when the
// file changes.
std::int64_t scan_frames(int fd, std::int64_t size, std::int64_t from, RawStream kind, std::uint32_t key,
                         ScanWindow& window,
                         const std::function<bool(std::int64_t pos, const FrameHeader& h)>& take);

}  // namespace zv::audio::detail
