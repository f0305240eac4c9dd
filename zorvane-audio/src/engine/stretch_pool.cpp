#include "zorvane-audio/src/engine/stretch_pool.h"

#include <algorithm>

#include "zorvane-audio/src/engine/thread_priority.h"
#include "zorvane-audio/src/host/realtime_thread.h"

namespace zv::audio {

std::size_t stretch_pool_default_workers() noexcept {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? std::min<std::size_t>(cores - 1, 4) : 0;
}

StretchPool::StretchPool(std::size_t workers) {
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (...) {
      break;  // fewer threads: the caller does more of the work
    }
  }
}

StretchPool::~StretchPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void StretchPool::drain() noexcept {
  // A worker that took the job late finds every index given out and leaves without touching the task.
  for (std::size_t i; (i = next_.fetch_add(1)) < count_;) {
    try {
      (*task_)(i);
    } catch (...) {
      failed_.store(true);  // before the count, which is what the caller waits on
    }
    if (finished_.fetch_add(1) + 1 == count_) {
      std::lock_guard lock(mutex_);
      done_.notify_all();
    }
  }
}

void StretchPool::work() noexcept {
  host::realtime_thread_setup("audio-stretch", false);
  raise_thread_priority();
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || job_ != seen; });
      if (stopping_) return;
      seen = job_;
      ++active_;
    }
    drain();
    std::lock_guard lock(mutex_);
    if (--active_ == 0) done_.notify_all();
  }
}

bool StretchPool::run(std::size_t count, const std::function<void(std::size_t)>& task) noexcept {
  if (count == 0) return true;
  {
    std::unique_lock lock(mutex_);
    // The index of the last job is reset only once no worker is still inside it.
    done_.wait(lock, [&] { return active_ == 0; });
    task_ = &task;
    count_ = count;
    next_.store(0);
    finished_.store(0);
    failed_.store(false);
    ++job_;
  }
  if (count > 1) wake_.notify_all();
  drain();
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return finished_.load() == count_; });
  return !failed_.load();
}

}  // namespace zv::audio
