// Dithered 16-bit encoding: x x 32767 plus triangular dither from two xorshift32 steps per sample,
// rounded half away from zero. One sample at a time, or a whole buffer with the same bits at several
// times the speed. Plain functions, any thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zv::audio {

inline constexpr uint32_t xorshift32(uint32_t s) noexcept {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// std::round for |y| <= 2^23 without a library call: y plus the float just below 0.5, with y's sign,
// truncated. Adding 0.5 itself would take 0.49999997 to 1 (the sum is a tie, rounded to even); with the
// smaller addend every exact half still reaches the next integer and nothing below a half does.
inline int32_t pcm16_round(float y) noexcept {
  return static_cast<int32_t>(y + std::copysign(0x1.fffffep-2f, y));
}

// The 16-bit value of one sample; advances `dither` by two steps, NaN included (which gives 0).
inline int16_t pcm16_dither_sample(float x, uint32_t& dither) noexcept {
  const uint32_t u1 = xorshift32(dither);
  const uint32_t u2 = xorshift32(u1);
  dither = u2;
  if (std::isnan(x)) return 0;
  constexpr float kScale = 0x1p-32f;
  const float d1 = static_cast<float>(u1) * kScale - 0.5f;
  const float d2 = static_cast<float>(u2) * kScale - 0.5f;
  const float c = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
  // |y| <= 32768: the dither is in [-1, 1).
  const int32_t y = pcm16_round((d2 + d1) + c * 32767.0f);
  return static_cast<int16_t>(y < -32768 ? -32768 : (y > 32767 ? 32767 : y));
}

// Encodes samples.size() samples as little-endian 16-bit values into dst (2 bytes each), exactly as
// pcm16_dither_sample one after the other would, and leaves `dither` where that would.
void pcm16_dither_encode(std::span<const float> samples, uint32_t& dither, uint8_t* dst) noexcept;

}  // namespace zv::audio
