// The one writer thread of an output stream ("shell-output"): takes the lines of a queue in order and
// writes each whole to a file descriptor, blocking there, so no thread that produced a line ever waits
// for the reader. When the reader has gone (EPIPE: SIGPIPE is ignored from start-up) the queue is closed
// and `on_reader_gone` runs once, on this thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/src/shell/outbound_queue.h"

namespace zv::shell {

class FdWriter {
 public:
  FdWriter(int fd, std::shared_ptr<OutboundQueue> queue, std::function<void()> on_reader_gone = {});
  ~FdWriter();  // stops the thread; lines still queued are lost (call flush first)
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  // Waits until every queued line is written, or the reader went away, or the time is up.
  bool flush(std::chrono::milliseconds timeout);

 private:
  void run();

  const int fd_;
  std::shared_ptr<OutboundQueue> queue_;
  const std::function<void()> on_reader_gone_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zv::shell
