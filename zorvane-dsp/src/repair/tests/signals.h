// Generated test signals for the repair stages: sines, deterministic noise, clicks.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace zv::dsp::test {

// Deterministic uniform noise in [-1, 1) (a 64-bit LCG, so every run sees the same samples).
class Noise {
 public:
  explicit Noise(uint64_t seed) : state_(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  float next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<float>(static_cast<double>(state_ >> 11) / 9007199254740992.0 * 2.0 - 1.0);
  }
  uint64_t below(uint64_t n) {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state_ >> 33) % n;
  }

 private:
  uint64_t state_;
};

inline float sine_at(double freq, double amp, double fs, size_t i, double phase = 0.0) {
  return static_cast<float>(amp *
                            std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / fs + phase));
}

// Interleaved stereo sine, the same in both channels.
inline std::vector<float> stereo_sine(double freq, double amp, double fs, size_t frames) {
  std::vector<float> out(frames * 2);
  for (size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = sine_at(freq, amp, fs, i);
  return out;
}

// Adds uniform noise of the given peak amplitude, independent per channel.
inline void add_noise(std::vector<float>& x, float amp, uint64_t seed) {
  Noise n(seed);
  for (auto& s : x) s += amp * n.next();
}

}  // namespace zv::dsp::test
