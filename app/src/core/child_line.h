// Line reading from a child process's output pipe, for the line protocols with the worker and ffmpeg.
// One reader per pipe, used by one thread (the pipe's reader thread).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/src/core/io_error.h"
#include "zorvane-dsp/src/lib/result.h"

namespace zv {

// A small buffered reader over a file descriptor. Interrupted reads are retried.
class FdLineReader {
 public:
  // Does not take ownership of `fd` unless `owns` is true (then closes it on destruction).
  explicit FdLineReader(int fd, bool owns = false) : fd_(fd), owns_(owns) {}
  ~FdLineReader();
  FdLineReader(const FdLineReader&) = delete;
  FdLineReader& operator=(const FdLineReader&) = delete;

  // Appends bytes up to and including the first line feed, or up to the end of the stream; returns the
  // count appended (0 at the end of the stream).
  zv::Result<std::size_t, IoError> read_until_newline(std::string& out);

  int fd() const { return fd_; }

 private:
  int fd_;
  bool owns_;
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// One line without its line feed (and one carriage return before it), or nullopt at the end of the
// stream. Bytes that are not UTF-8 fail with InvalidData "stream did not contain valid UTF-8"; the
// line is consumed all the same.
zv::Result<std::optional<std::string>, IoError> child_line_read(FdLineReader& reader);

}  // namespace zv
