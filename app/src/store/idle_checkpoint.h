// Writes the write-ahead log back into zorvane.db once the program has stopped writing for a while, so
// that the database file alone is current between a burst of writes and the exit (or a kill): SQLite's
// own checkpoint waits for 1,000 pages of log, which a library of a few thousand files never fills.
// Runs on a thread of its own ("store-checkpoint"); it takes the Store lock only for a moment per poll.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "app/src/store/store_handle.h"

namespace zv {

class IdleCheckpointer {
 public:
  // A checkpoint follows the last write once `idle` has passed without another; `poll` is how often the
  // thread looks.
  IdleCheckpointer(StoreHandle store, std::chrono::milliseconds idle,
                   std::chrono::milliseconds poll = std::chrono::seconds(1));
  ~IdleCheckpointer();  // stops and joins the thread
  IdleCheckpointer(const IdleCheckpointer&) = delete;
  IdleCheckpointer& operator=(const IdleCheckpointer&) = delete;

 private:
  void run(std::stop_token stop);

  const StoreHandle store_;
  const std::chrono::milliseconds idle_;
  const std::chrono::milliseconds poll_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread thread_;
};

}  // namespace zv
