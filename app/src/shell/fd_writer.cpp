#include "app/src/shell/fd_writer.h"

#include <pthread.h>
#include <unistd.h>

#include <string>

#include "zorvane-base/src/file/file_write.h"

namespace zv::shell {

FdWriter::FdWriter(int fd, std::shared_ptr<OutboundQueue> queue, std::function<void()> on_reader_gone)
    : fd_(fd), queue_(std::move(queue)), on_reader_gone_(std::move(on_reader_gone)) {
  thread_ = std::thread([this] { run(); });
}

FdWriter::~FdWriter() {
  stop_.store(true, std::memory_order_relaxed);
  queue_->close();
  if (thread_.joinable()) thread_.join();
}

void FdWriter::run() {
  pthread_setname_np(pthread_self(), "shell-output");
  try {
    std::string line;
    while (!stop_.load(std::memory_order_relaxed)) {
      if (!queue_->pop_wait(line, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)))
        continue;
      line.push_back('\n');
      const bool ok = zv::write_all(fd_, line).ok();  // false: the reader went away
      queue_->delivered();
      if (!ok) {
        // Nobody reads any more: what is pushed from now on is discarded instead of piling up.
        queue_->close();
        if (on_reader_gone_ && !stop_.load(std::memory_order_relaxed)) on_reader_gone_();
        return;
      }
    }
  } catch (...) {
    // An allocation failure while writing: the output ends, the back end goes on.
    queue_->close();
  }
}

bool FdWriter::flush(std::chrono::milliseconds timeout) {
  return queue_->wait_drained(std::chrono::steady_clock::now() + timeout);
}

}  // namespace zv::shell
