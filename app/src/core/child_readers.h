// The two reader threads of a child's output: one hands the lines of a pipe to a consumer, the other
// keeps the last bytes of a pipe (a child's standard error) as text.
//
// Each thread owns its pipe end and closes it when it stops; nobody joins it. It stops at the end of
// the stream, at a read error, or once its handle (ChildLineReceiver, ChildStderrTail) is dropped, even
// while a process outside the caller's control (a grandchild) keeps the pipe open. The handles are
// for one consumer thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/result/result.h"

namespace zv {

// Lines longer than this are cut to it (the rest of the line is read and dropped).
inline constexpr std::size_t kChildLineCap = 1u << 20;
// The standard-error text kept: the last 4096 bytes, read 8192 at a time.
inline constexpr std::size_t kChildStderrTailBytes = 4096;

class ChildLineReceiver {
 public:
  enum class Next { Line, Timeout, Ended };

  struct Shared;
  explicit ChildLineReceiver(std::shared_ptr<Shared> shared);
  ChildLineReceiver(ChildLineReceiver&&) noexcept;
  ChildLineReceiver& operator=(ChildLineReceiver&&) noexcept;
  ~ChildLineReceiver();  // the thread stops at its next read, or at once when it waits for input

  // The next line (without its line ending, decoded lossily, at most kChildLineCap bytes), waiting at
  // most `timeout`; Ended once the stream ended and every line was taken.
  Next next(std::string& line, std::chrono::milliseconds timeout);

 private:
  void close();

  std::shared_ptr<Shared> shared_;
  // Lines taken from the thread in one batch, back to back, handed out one by one without the lock. The
  // two buffers pass back and forth between the threads, so memory is neither allocated nor freed per
  // line, nor ever freed by a thread that did not allocate it.
  std::string batch_text_;
  std::vector<std::size_t> batch_ends_;
  std::size_t batch_next_ = 0;
  std::size_t batch_start_ = 0;
};

// Starts the output reader over `fd` (taking it). Fails when no thread can be started; `fd` is closed.
zv::Result<ChildLineReceiver, IoError> child_output_reader_thread(int fd);

class ChildStderrTail {
 public:
  struct Shared;
  explicit ChildStderrTail(std::shared_ptr<Shared> shared);
  ChildStderrTail(ChildStderrTail&&) noexcept;
  ChildStderrTail& operator=(ChildStderrTail&&) noexcept;
  ~ChildStderrTail();

  // The kept text once the stream ended (waiting at most `timeout`); nothing when it still runs.
  std::optional<std::string> wait_for(std::chrono::milliseconds timeout);
  // The text of what was kept so far, whether or not the stream ended.
  std::string snapshot();

 private:
  void close();

  std::shared_ptr<Shared> shared_;
};

// Starts the error reader over `fd` (taking it). Fails when no thread can be started; `fd` is closed.
zv::Result<ChildStderrTail, IoError> child_stderr_tail_thread(int fd);

// The kept bytes as text: UTF-8 with ill-formed sequences as U+FFFD, white space trimmed at both ends.
std::string child_stderr_text(std::string_view tail);

}  // namespace zv
