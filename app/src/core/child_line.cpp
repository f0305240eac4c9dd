/*
 * Cuts a descriptor's bytes into lines through a fixed buffer, whose bytes from pos_ up to len_
 * are those not yet handed out. The buffer is refilled only when that stretch is empty, so
 * whatever follows a line feed waits for the next call. The two child_line functions build on this
 * and know the end of the stream by a count of 0; an empty line still counts its line feed.
 */
#include "app/src/core/child_line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zorvane-base/src/text/utf8.h"

namespace zv {

FdLineReader::~FdLineReader() {
  if (owns_ && fd_ >= 0) ::close(fd_);
}

zv::Result<std::size_t, IoError> FdLineReader::read_until_newline(std::string& out) {
  return read_until_newline(out, std::string::npos);
}

zv::Result<std::size_t, IoError> FdLineReader::read_until_newline(std::string& out, std::size_t cap) {
  std::size_t appended = 0;
  for (;;) {
    if (pos_ == len_) {
      // A wake-up ends the wait even when the pipe has data too, but lines already in the buffer
      // are still handed out first.
      if (wake_fd_ >= 0) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return zv::Err{IoError::from_errno(errno)};
        }
        if (fds[1].revents != 0) return appended;  // told to stop: taken as the end of the stream
      }
      ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n < 0) {
        if (errno == EINTR) continue;
        return zv::Err{IoError::from_errno(errno)};
      }
      if (n == 0) return appended;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    const char* start = buf_ + pos_;
    const auto avail = len_ - pos_;
    const void* nl = std::memchr(start, '\n', avail);
    // With "ab\ncd" buffered, take is 3 and "cd" stays; without a line feed everything goes and
    // the loop reads on.
    const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
    // The test keeps cap - out.size() from wrapping when `out` is already longer than `cap`.
    if (out.size() < cap) out.append(start, std::min(take, cap - out.size()));
    pos_ += take;
    appended += take;
    if (nl) return appended;
  }
}

zv::Result<std::optional<std::string>, IoError> child_line_read(FdLineReader& reader) {
  std::string line;
  auto n = reader.read_until_newline(line);
  if (!n.ok()) return zv::Err{std::move(n).error()};
  if (!utf8_valid(line)) {
    return zv::Err{IoError::with_message(IoErrorKind::InvalidData, "stream did not contain valid UTF-8")};
  }
  if (n.value() == 0) return std::optional<std::string>{};
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return std::optional<std::string>{std::move(line)};
}

zv::Result<bool, IoError> child_line_read_lossy(FdLineReader& reader, std::string& line, std::size_t cap) {
  line.clear();
  auto n = reader.read_until_newline(line, cap);
  if (!n.ok()) return zv::Err{std::move(n).error()};
  if (n.value() == 0) return false;
  // The ending is looked for where the line really ended, not where the cap cut it.
  if (line.size() == n.value() && !line.empty() && line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  // Repair follows the cut, so the line can end up longer than `cap`: U+FFFD takes three bytes.
  if (!utf8_valid(line)) line = utf8_lossy(line);
  return true;
}

}  // namespace zv
