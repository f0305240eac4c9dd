// Stand-ins for the mixer on the output callback: a fixed list of stereo frames played in a loop, and the
// sizes of every render call.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "zorvane-audio/src/callbacks/output_callback.h"

namespace zv::audio::testing {

class FrameListMixer final : public OutputRenderer {
 public:
  // `frames` holds interleaved L, R pairs. Sizes of the first 64 render calls are kept.
  explicit FrameListMixer(std::vector<float> frames) : frames_(std::move(frames)) {}
  void render(float* out, std::size_t n) noexcept override {
    if (calls_ < sizes_.size()) sizes_[calls_] = n;
    ++calls_;
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = frames_[pos_];
      pos_ = (pos_ + 1) % frames_.size();
    }
  }
  std::size_t calls() const { return calls_; }
  std::size_t size_of_call(std::size_t i) const { return sizes_[i]; }

 private:
  std::vector<float> frames_;
  std::size_t pos_ = 0;
  std::size_t calls_ = 0;
  std::array<std::size_t, 64> sizes_{};
};

}  // namespace zv::audio::testing
