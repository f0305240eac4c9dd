// Device sample formats and the conversions between them and 32-bit float. Every function here is
// real-time safe: no allocation, no lock, no branch on anything but the sample.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zv::audio::host {

// The five formats the engine plays and records, plus formats a device may report that the engine
// refuses by their short name.
enum class SampleFormat : uint8_t { I16, I24, I32, U16, F32, U8, F64 };

// Short name: "i16", "i24", "i32", "u16", "f32", "u8", "f64".
std::string_view sample_format_name(SampleFormat f) noexcept;
std::optional<SampleFormat> sample_format_parse(std::string_view name) noexcept;
// True for the five formats the engine's callbacks convert.
bool sample_format_engine_supported(SampleFormat f) noexcept;
// Bytes of one sample in a device buffer (i24 travels in a 32-bit word).
std::size_t sample_format_bytes(SampleFormat f) noexcept;

// float -> device value. The float is expected in [-1, 1] or NaN; values beyond saturate.
inline int16_t f32_to_i16(float x) noexcept {
  if (std::isnan(x)) return 0;
  const float v = x * 32768.0f;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(v);  // truncates toward zero
}
inline uint16_t f32_to_u16(float x) noexcept {
  return static_cast<uint16_t>(static_cast<uint16_t>(f32_to_i16(x)) ^ 0x8000u);
}
inline int32_t f32_to_i32(float x) noexcept {
  if (std::isnan(x)) return 0;
  const double v = static_cast<double>(x) * 2147483648.0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}
// A 24-bit value carried sign-extended in a 32-bit word (the low three bytes hold the sample).
inline int32_t f32_to_i24(float x) noexcept {
  if (std::isnan(x)) return 0;
  const double v = static_cast<double>(x) * 8388608.0;
  if (v >= 8388607.0) return 8388607;
  if (v <= -8388608.0) return -8388608;
  return static_cast<int32_t>(v);
}
inline uint8_t f32_to_u8(float x) noexcept {
  if (std::isnan(x)) return 128;
  const float v = x * 128.0f;
  if (v >= 127.0f) return 255;
  if (v <= -128.0f) return 0;
  return static_cast<uint8_t>(static_cast<int>(v) + 128);
}

// device value -> float.
inline float i16_to_f32(int16_t v) noexcept {
  return static_cast<float>(v) / 32768.0f;
}
inline float u16_to_f32(uint16_t v) noexcept {
  return (static_cast<float>(v) - 32768.0f) / 32768.0f;
}
inline float i32_to_f32(int32_t v) noexcept {
  return static_cast<float>(static_cast<double>(v) / 2147483648.0);
}
// Sign-extends from the low three bytes, so a word whose top byte is garbage still reads right.
inline float i24_to_f32(int32_t word) noexcept {
  const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(word) << 8) >> 8;
  return static_cast<float>(v) / 8388608.0f;
}
inline float u8_to_f32(uint8_t v) noexcept {
  return (static_cast<float>(v) - 128.0f) / 128.0f;
}

// Element-wise access to a device buffer of any format, by sample index.
void write_sample(void* buffer, std::size_t index, SampleFormat f, float x) noexcept;
float read_sample(const void* buffer, std::size_t index, SampleFormat f) noexcept;

}  // namespace zv::audio::host
