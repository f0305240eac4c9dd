// A lock-free ring for exactly one producer thread and one consumer thread, of an exact fixed capacity
// set at construction. Neither end allocates, locks or waits: a push that does not fit fails (or pushes
// what fits, for the bulk forms) and a pop of an empty ring finds nothing. Each side publishes its
// position only after the items are copied.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

namespace zv::audio {

template <typename T>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T>, "items are copied on the real-time thread");

 public:
  // The storage is left uninitialised: no slot is read before it is written, and a large ring's pages
  // are then touched only as it fills (zeroing a second of 33 tracks up front costs a loaded machine
  // tens of milliseconds).
  explicit SpscRing(std::size_t capacity) : capacity_(capacity), items_(new T[capacity > 0 ? capacity : 1]) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }

  // Items in at most two contiguous runs: `first` from the oldest position, `second` from the start of
  // the storage once `first` reaches its end. Copies go run by run (no index arithmetic per item).
  template <typename U>
  struct Runs {
    std::span<U> first, second;
    std::size_t size() const noexcept { return first.size() + second.size(); }
  };

  // Producer side.
  std::size_t free_space() const noexcept {
    return capacity_ - static_cast<std::size_t>(tail_.load(std::memory_order_relaxed) -
                                                head_.load(std::memory_order_acquire));
  }
  bool push(const T& v) noexcept {
    if (free_space() == 0) return false;
    const uint64_t t = tail_.load(std::memory_order_relaxed);
    items_[t % capacity_] = v;
    tail_.store(t + 1, std::memory_order_release);
    return true;
  }
  // Pushes min(n, free space) items; returns how many.
  std::size_t push_some(const T* src, std::size_t n) noexcept {
    n = std::min(n, free_space());
    const uint64_t t = tail_.load(std::memory_order_relaxed);
    const Runs<T> r = runs_at(t, n);
    std::copy_n(src, r.first.size(), r.first.data());
    std::copy_n(src + r.first.size(), r.second.size(), r.second.data());
    tail_.store(t + n, std::memory_order_release);
    return n;
  }
  // All or nothing: pushes gen(0) .. gen(n - 1) when n items fit, else nothing. Returns whether it pushed.
  template <typename Gen>
  bool push_all_with(std::size_t n, Gen&& gen) noexcept {
    if (n > free_space()) return false;
    const uint64_t t = tail_.load(std::memory_order_relaxed);
    const Runs<T> r = runs_at(t, n);
    for (std::size_t i = 0; i < r.first.size(); ++i) r.first[i] = gen(i);
    const std::size_t f = r.first.size();
    for (std::size_t i = 0; i < r.second.size(); ++i) r.second[i] = gen(f + i);
    tail_.store(t + n, std::memory_order_release);
    return true;
  }

  // Consumer side.
  std::size_t readable() const noexcept {
    return static_cast<std::size_t>(tail_.load(std::memory_order_acquire) -
                                    head_.load(std::memory_order_relaxed));
  }
  bool pop(T& out) noexcept {
    if (readable() == 0) return false;
    const uint64_t h = head_.load(std::memory_order_relaxed);
    out = items_[h % capacity_];
    head_.store(h + 1, std::memory_order_release);
    return true;
  }
  // Pops min(n, readable) items into dst; returns how many.
  std::size_t pop_some(T* dst, std::size_t n) noexcept {
    const Runs<const T> r = peek_runs(n);
    std::copy_n(r.first.data(), r.first.size(), dst);
    std::copy_n(r.second.data(), r.second.size(), dst + r.first.size());
    return skip(r.size());
  }
  // The oldest min(n, readable) items, in place and not consumed; skip() consumes them once used.
  Runs<const T> peek_runs(std::size_t n) const noexcept {
    n = std::min(n, readable());
    const Runs<T> r = runs_at(head_.load(std::memory_order_relaxed), n);
    return {r.first, r.second};
  }
  // The i-th readable item (i < readable()), without consuming it.
  const T& peek(std::size_t i) const noexcept {
    return items_[(head_.load(std::memory_order_relaxed) + i) % capacity_];
  }
  // Drops min(n, readable) of the oldest items; returns how many.
  std::size_t skip(std::size_t n) noexcept {
    n = std::min(n, readable());
    head_.store(head_.load(std::memory_order_relaxed) + n, std::memory_order_release);
    return n;
  }

 private:
  // The n slots from position p (n <= capacity): one division per call, none per item.
  Runs<T> runs_at(uint64_t p, std::size_t n) const noexcept {
    if (n == 0) return {};
    const std::size_t at = static_cast<std::size_t>(p % capacity_);
    const std::size_t first = std::min(n, capacity_ - at);
    return {std::span<T>(items_.get() + at, first), std::span<T>(items_.get(), n - first)};
  }

  const std::size_t capacity_;
  std::unique_ptr<T[]> items_;
  // Ever-growing positions: head = items consumed, tail = items produced. 64 bits never wrap in practice.
  alignas(64) std::atomic<uint64_t> head_{0};
  alignas(64) std::atomic<uint64_t> tail_{0};
};

}  // namespace zv::audio
