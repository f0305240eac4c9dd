// The worker threads ("audio-stretch") that share the per-track work of the stretched reader: each
// track's decoding, resampling and time-stretching is independent of the others', so one block of a set
// of tracks is spread over the workers and the calling thread, which waits for all of them. One caller
// at a time (the control thread); a task never calls run() itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zv::audio {

class StretchPool {
 public:
  // `workers` threads besides the caller (0: everything runs on the caller). Each thread asks for the
  // same scheduling the control thread holds (thread_priority.h).
  explicit StretchPool(std::size_t workers);
  ~StretchPool();
  StretchPool(const StretchPool&) = delete;
  StretchPool& operator=(const StretchPool&) = delete;

  // Control thread: task(i) for every i < count, spread over the workers and the caller; returns once all
  // have run. False when a task threw (the exception stays on its thread; the other tasks still run).
  bool run(std::size_t count, const std::function<void(std::size_t)>& task) noexcept;

  std::size_t threads() const noexcept { return workers_.size() + 1; }

 private:
  void work() noexcept;
  // Runs tasks of the current job until none is left.
  void drain() noexcept;

  std::mutex mutex_;
  std::condition_variable wake_;  // a new job, or the end
  std::condition_variable done_;  // the last task of a job has finished
  // The current job, under mutex_ (the index and the counts are atomics so a task is taken without it).
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  uint64_t job_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> finished_{0};
  std::atomic<bool> failed_{false};
  std::size_t active_ = 0;  // workers inside a job's drain; a new job waits until none is
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The worker count for this machine: one fewer than its cores, at most 4 (a set's blocks spread over 5
// threads), at least 0.
std::size_t stretch_pool_default_workers() noexcept;

}  // namespace zv::audio
