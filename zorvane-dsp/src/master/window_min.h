// Minimum of the last `width` values pushed, NaN values ignored, in O(1) amortised per push: the
// look-ahead limiter needs the minimum of its gain history every frame, and a scan of the whole window
// cost more than the rest of the chain. Allocates only in reset().
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zv::dsp {

class WindowMin {
 public:
  // A window of `width` entries (at least 1), all equal to `fill`.
  void reset(std::size_t width, float fill) {
    width_ = width == 0 ? 1 : width;
    ring_.assign(std::bit_ceil(width_), Entry{});  // a power of two, so wrapping is a mask
    mask_ = ring_.size() - 1;
    head_ = 0;
    size_ = 0;
    count_ = width_;
    if (!std::isnan(fill)) push_back_entry(Entry{count_ - 1, fill});
  }

  // Re-fills the window with `fill` without allocating.
  void refill(float fill) noexcept {
    head_ = 0;
    size_ = 0;
    count_ += width_;
    if (!std::isnan(fill)) push_back_entry(Entry{count_ - 1, fill});
  }

  void push(float v) noexcept {
    const uint64_t index = count_++;
    while (size_ > 0 && ring_[head_].index < count_ - width_) pop_front();  // expired
    if (std::isnan(v)) return;
    while (size_ > 0 && back().value >= v) --size_;  // can never be the minimum again
    push_back_entry(Entry{index, v});
  }

  // The same as `n` calls of push(v): only the last copy of v can ever be the minimum.
  void push_repeated(float v, uint64_t n) noexcept {
    if (n == 0) return;
    count_ += n;
    while (size_ > 0 && ring_[head_].index < count_ - width_) pop_front();  // expired
    if (std::isnan(v)) return;
    while (size_ > 0 && back().value >= v) --size_;
    push_back_entry(Entry{count_ - 1, v});
  }

  // NaN when every value in the window is NaN.
  float min() const noexcept {
    return size_ == 0 ? std::numeric_limits<float>::quiet_NaN() : ring_[head_].value;
  }

 private:
  struct Entry {
    uint64_t index = 0;
    float value = 0.0f;
  };
  Entry& back() noexcept { return ring_[(head_ + size_ - 1) & mask_]; }
  // Live entries have distinct indices within the window, so there is always room for one more.
  void push_back_entry(Entry e) noexcept {
    ring_[(head_ + size_) & mask_] = e;
    ++size_;
  }
  void pop_front() noexcept {
    head_ = (head_ + 1) & mask_;
    --size_;
  }

  std::vector<Entry> ring_;
  std::size_t width_ = 1, mask_ = 0, head_ = 0, size_ = 0;
  uint64_t count_ = 0;  // values pushed so far (the window holds indices count - width .. count - 1)
};

}  // namespace zv::dsp
