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
#include <type_traits>

namespace zv::audio {

template <typename T>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T>, "items are copied on the real-time thread");

 public:
  explicit SpscRing(std::size_t capacity)
      : capacity_(capacity), items_(new T[capacity > 0 ? capacity : 1]()) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }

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
    auto gen = [src](std::size_t i) { return src[i]; };
    write_with(n, gen);
    return n;
  }
  // All or nothing: pushes gen(0) .. gen(n - 1) when n items fit, else nothing. Returns whether it pushed.
  template <typename Gen>
  bool push_all_with(std::size_t n, Gen&& gen) noexcept {
    if (n > free_space()) return false;
    write_with(n, gen);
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
    n = std::min(n, readable());
    const uint64_t h = head_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) dst[i] = items_[(h + i) % capacity_];
    head_.store(h + n, std::memory_order_release);
    return n;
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
  template <typename Gen>
  void write_with(std::size_t n, Gen& gen) noexcept {
    const uint64_t t = tail_.load(std::memory_order_relaxed);
    std::size_t at = static_cast<std::size_t>(t % (capacity_ > 0 ? capacity_ : 1));
    for (std::size_t i = 0; i < n; ++i) {
      items_[at] = gen(i);
      if (++at == capacity_) at = 0;
    }
    tail_.store(t + n, std::memory_order_release);
  }

  const std::size_t capacity_;
  std::unique_ptr<T[]> items_;
  // Ever-growing positions: head = items consumed, tail = items produced. 64 bits never wrap in practice.
  alignas(64) std::atomic<uint64_t> head_{0};
  alignas(64) std::atomic<uint64_t> tail_{0};
};

}  // namespace zv::audio
