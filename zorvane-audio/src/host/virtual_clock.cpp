/*
 * Sleeps that resume after a signal, and a lock-free maximum shared by stream threads.
 */
#include "zorvane-audio/src/host/virtual_clock.h"

#include <time.h>

#include <cerrno>

namespace zv::audio::host::virtual_devices {

void sleep_ns(uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000ull), static_cast<long>(ns % 1'000'000'000ull)};
  // The remaining time is written back into ts, so an interrupted sleep does not start over.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

void sleep_until_ns(uint64_t deadline) {
  timespec ts{static_cast<time_t>(deadline / 1'000'000'000ull),
              static_cast<long>(deadline % 1'000'000'000ull)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void raise_to(std::atomic<uint64_t>& cell, uint64_t v) {
  uint64_t cur = cell.load(std::memory_order_relaxed);
  // A failed exchange reloads cur, ending the loop once another thread has stored more.
  while (cur < v && !cell.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
  }
}

}  // namespace zv::audio::host::virtual_devices
