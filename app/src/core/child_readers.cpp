#include "app/src/core/child_readers.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/src/core/child_line.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace {

// Lines waiting for the consumer beyond this many bytes hold the reader back, and with it, through the
// full pipe, the child: a flood of output costs time, never unbounded memory.
constexpr std::size_t kQueuedBytesMax = 4u << 20;

void name_thread(const char* name) {
  ::pthread_setname_np(::pthread_self(), name);
}

// Wakes a reader blocked on its pipe. The descriptor belongs to the shared state, so it stays valid for
// as long as either side may still touch it.
void wake(int fd) {
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

int new_wake_fd() {
  return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

}  // namespace

struct ChildLineReceiver::Shared {
  std::mutex mutex;
  std::condition_variable lines_ready;  // the consumer waits for lines
  std::condition_variable room;         // the reader waits for the consumer to take them
  std::string text;                     // the queued lines, back to back
  std::vector<std::size_t> ends;        // where each queued line ends in `text`
  bool ended = false;                   // the reader stopped; no line follows those queued
  bool closed = false;                  // the consumer went away
  bool consumer_waiting = false;
  int wake_fd = -1;

  ~Shared() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

struct ChildStderrTail::Shared {
  std::mutex mutex;
  std::condition_variable done;
  std::string tail;  // at most kChildStderrTailBytes
  bool ended = false;
  int wake_fd = -1;

  ~Shared() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

namespace {

// Lines are handed over in batches: whatever the pipe gave in one read, up to 64 KiB, under one lock.
constexpr std::size_t kBatchBytes = 64u << 10;

// Appends the batch to the queue; false once the consumer is gone.
bool publish(ChildLineReceiver::Shared& s, std::string& text, std::vector<std::size_t>& ends) {
  std::unique_lock lock(s.mutex);
  s.room.wait(lock, [&] { return s.closed || s.text.size() < kQueuedBytesMax; });
  if (s.closed) return false;
  const std::size_t base = s.text.size();
  s.text.append(text);
  for (std::size_t e : ends) s.ends.push_back(base + e);
  if (s.consumer_waiting) s.lines_ready.notify_one();
  text.clear();
  ends.clear();
  return true;
}

void output_reader_main(std::shared_ptr<ChildLineReceiver::Shared> s, int fd) {
  name_thread("child-out");
  try {
    FdLineReader reader(fd, true, s->wake_fd);
    std::string line, text;
    std::vector<std::size_t> ends;
    for (bool more = true; more;) {
      auto r = child_line_read_lossy(reader, line, kChildLineCap);
      more = r.ok() && r.value();
      if (more) {
        text.append(line);
        ends.push_back(text.size());
        if (reader.buffered() && text.size() < kBatchBytes) continue;
      }
      if (!ends.empty() && !publish(*s, text, ends)) break;
    }
  } catch (...) {
    // Out of memory for a line: the stream is taken as ended, which the consumer sees below.
  }
  std::lock_guard lock(s->mutex);
  s->ended = true;
  s->lines_ready.notify_one();
}

void stderr_reader_main(std::shared_ptr<ChildStderrTail::Shared> s, int fd) {
  name_thread("child-err");
  char buf[8192];
  try {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {s->wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(s->mutex);
      s->tail.append(buf, static_cast<std::size_t>(n));
      if (s->tail.size() > kChildStderrTailBytes) s->tail.erase(0, s->tail.size() - kChildStderrTailBytes);
    }
  } catch (...) {
    // Out of memory for the tail: what was kept stands.
  }
  ::close(fd);
  std::lock_guard lock(s->mutex);
  s->ended = true;
  s->done.notify_all();
}

template <typename Shared, typename Main>
zv::Result<std::shared_ptr<Shared>, IoError> start_reader(int fd, Main main) {
  auto s = std::make_shared<Shared>();
  s->wake_fd = new_wake_fd();
  if (s->wake_fd < 0) {
    const int err = errno;
    ::close(fd);
    return zv::Err{IoError::from_errno(err)};
  }
  try {
    std::thread(main, s, fd).detach();
  } catch (const std::system_error& e) {
    ::close(fd);
    return zv::Err{IoError::from_error_code(e.code())};
  }
  return s;
}

}  // namespace

// ---- lines ----

ChildLineReceiver::ChildLineReceiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

ChildLineReceiver::ChildLineReceiver(ChildLineReceiver&& other) noexcept
    : shared_(std::move(other.shared_)),
      batch_text_(std::move(other.batch_text_)),
      batch_ends_(std::move(other.batch_ends_)),
      batch_next_(std::exchange(other.batch_next_, 0)),
      batch_start_(std::exchange(other.batch_start_, 0)) {}

ChildLineReceiver& ChildLineReceiver::operator=(ChildLineReceiver&& other) noexcept {
  if (this != &other) {
    close();
    shared_ = std::move(other.shared_);
    batch_text_ = std::move(other.batch_text_);
    batch_ends_ = std::move(other.batch_ends_);
    batch_next_ = std::exchange(other.batch_next_, 0);
    batch_start_ = std::exchange(other.batch_start_, 0);
  }
  return *this;
}

ChildLineReceiver::~ChildLineReceiver() {
  close();
}

void ChildLineReceiver::close() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    shared_->room.notify_all();
  }
  wake(shared_->wake_fd);
  shared_.reset();
}

ChildLineReceiver::Next ChildLineReceiver::next(std::string& line, std::chrono::milliseconds timeout) {
  if (batch_next_ == batch_ends_.size() && shared_) {
    batch_text_.clear();
    batch_ends_.clear();
    batch_next_ = batch_start_ = 0;
    std::unique_lock lock(shared_->mutex);
    if (shared_->ends.empty() && !shared_->ended) {
      shared_->consumer_waiting = true;
      shared_->lines_ready.wait_for(lock, timeout, [&] { return !shared_->ends.empty() || shared_->ended; });
      shared_->consumer_waiting = false;
    }
    if (!shared_->ends.empty()) {
      batch_text_.swap(shared_->text);
      batch_ends_.swap(shared_->ends);
      shared_->room.notify_one();
    } else if (!shared_->ended) {
      return Next::Timeout;
    }
  }
  if (batch_next_ == batch_ends_.size()) return Next::Ended;
  const std::size_t end = batch_ends_[batch_next_++];
  line.assign(batch_text_, batch_start_, end - batch_start_);
  batch_start_ = end;
  return Next::Line;
}

zv::Result<ChildLineReceiver, IoError> child_output_reader_thread(int fd) {
  auto s = start_reader<ChildLineReceiver::Shared>(fd, output_reader_main);
  if (!s.ok()) return zv::Err{std::move(s).error()};
  return ChildLineReceiver(std::move(s).value());
}

// ---- standard error ----

std::string child_stderr_text(std::string_view tail) {
  const std::string text = utf8_lossy(tail);
  return std::string(utf8_trim(text));
}

ChildStderrTail::ChildStderrTail(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

ChildStderrTail::ChildStderrTail(ChildStderrTail&& other) noexcept : shared_(std::move(other.shared_)) {}

ChildStderrTail& ChildStderrTail::operator=(ChildStderrTail&& other) noexcept {
  if (this != &other) {
    close();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

ChildStderrTail::~ChildStderrTail() {
  close();
}

void ChildStderrTail::close() {
  if (!shared_) return;
  wake(shared_->wake_fd);
  shared_.reset();
}

std::optional<std::string> ChildStderrTail::wait_for(std::chrono::milliseconds timeout) {
  if (!shared_) return std::string();
  std::unique_lock lock(shared_->mutex);
  if (!shared_->done.wait_for(lock, timeout, [&] { return shared_->ended; })) return std::nullopt;
  return child_stderr_text(shared_->tail);
}

std::string ChildStderrTail::snapshot() {
  if (!shared_) return std::string();
  std::lock_guard lock(shared_->mutex);
  return child_stderr_text(shared_->tail);
}

zv::Result<ChildStderrTail, IoError> child_stderr_tail_thread(int fd) {
  auto s = start_reader<ChildStderrTail::Shared>(fd, stderr_reader_main);
  if (!s.ok()) return zv::Err{std::move(s).error()};
  return ChildStderrTail(std::move(s).value());
}

}  // namespace zv
