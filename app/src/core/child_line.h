// Line reading from a child process's output pipe, for the line protocols with the worker and ffmpeg.
// One reader per pipe, used by one thread (the pipe's reader thread).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/result/result.h"

namespace zv {

// A small buffered reader over a file descriptor. Interrupted reads are retried.
class FdLineReader {
 public:
  // Does not take ownership of `fd` unless `owns` is true (then closes it on destruction). With a
  // `wake_fd`, every read also waits on it, and once it is readable the reader stops as if the stream
  // had ended: how a thread blocked on a pipe that another process keeps open is let go.
  explicit FdLineReader(int fd, bool owns = false, int wake_fd = -1)
      : fd_(fd), owns_(owns), wake_fd_(wake_fd) {}
  ~FdLineReader();
  FdLineReader(const FdLineReader&) = delete;
  FdLineReader& operator=(const FdLineReader&) = delete;

  // Appends bytes up to and including the first line feed, or up to the end of the stream; returns the
  // count appended (0 at the end of the stream).
  zv::Result<std::size_t, IoError> read_until_newline(std::string& out);
  // The same, but `out` grows to at most `cap` bytes: the rest of an over-long line is read and dropped.
  // Returns the count consumed from the stream (0 at its end).
  zv::Result<std::size_t, IoError> read_until_newline(std::string& out, std::size_t cap);

  int fd() const { return fd_; }
  // Bytes are waiting in the buffer: the next line may be had without a read.
  bool buffered() const { return pos_ < len_; }

 private:
  int fd_;
  bool owns_;
  int wake_fd_;
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// One line without its line feed (and one carriage return before it), or nullopt at the end of the
// stream. Bytes that are not UTF-8 fail with InvalidData "stream did not contain valid UTF-8"; the
// line is consumed all the same.
zv::Result<std::optional<std::string>, IoError> child_line_read(FdLineReader& reader);

// One line as text into `line` (its capacity reused), for output that must not stop a reader: ill-formed
// UTF-8 becomes U+FFFD, and only the first `cap` bytes of a line are kept (a cut through a character
// shows as U+FFFD). The line ending is removed as above. False at the end of the stream; fails only when
// the read fails.
zv::Result<bool, IoError> child_line_read_lossy(FdLineReader& reader, std::string& line, std::size_t cap);

}  // namespace zv
