// Live spectrum of the player: 64 bands spaced logarithmically from 20 Hz to min(rate/2, 20 kHz), each
// the level in dB of the strongest bin of a 4096-point transform of the latest mono samples.
// A plain value: no allocation after creation. The publisher calls it from the "audio-control" thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "zorvane-dsp/src/lib/fft.h"

namespace zv::dsp {

inline constexpr size_t kSpectrumSize = 4096;
inline constexpr size_t kSpectrumBands = 64;

struct SpectrumAnalyzer {
  std::array<float, kSpectrumSize> ring{};
  size_t write_pos = 0;  // slot of the next sample, also the oldest sample
  std::array<float, kSpectrumSize> window{};
  std::array<float, kSpectrumSize> re{};
  std::array<float, kSpectrumSize> im{};
  std::array<std::pair<size_t, size_t>, kSpectrumBands> bands{};  // first and last bin, inclusive
  FftInPlaceTable table{kSpectrumSize};
};

SpectrumAnalyzer spectrum_new(uint32_t sample_rate);

// Interleaved stereo; each whole frame stores (L + R)·0.5.
void spectrum_push(SpectrumAnalyzer& a, std::span<const float> samples) noexcept;

// Writes min(out.size(), 64) band levels in dB (floor -120), lowest band first.
void spectrum_compute(SpectrumAnalyzer& a, std::span<float> out) noexcept;

// Silences the ring; the write position stays.
void spectrum_clear(SpectrumAnalyzer& a) noexcept;

}  // namespace zv::dsp
