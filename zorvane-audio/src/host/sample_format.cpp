/*
 * Describes each device sample format by name, size and element type, and moves single samples
 * between float and a raw device buffer. The arithmetic sits in the header's inline converters;
 * the switches here only pick the pointer type and the converter for a format chosen at run time.
 */
#include "zorvane-audio/src/host/sample_format.h"

#include <cstring>

namespace zv::audio::host {

std::string_view sample_format_name(SampleFormat f) noexcept {
  switch (f) {
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::I24:
      return "i24";
    case SampleFormat::I32:
      return "i32";
    case SampleFormat::U16:
      return "u16";
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::U8:
      return "u8";
    case SampleFormat::F64:
      return "f64";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "?";
}

std::optional<SampleFormat> sample_format_parse(std::string_view name) noexcept {
  // Parsing inverts sample_format_name by trying each format, so the two cannot disagree on
  // spelling. A new enumerator must also join this list or its name will not parse. The match is
  // exact: "I16" gives nullopt.
  for (auto f : {SampleFormat::I16, SampleFormat::I24, SampleFormat::I32, SampleFormat::U16,
                 SampleFormat::F32, SampleFormat::U8, SampleFormat::F64}) {
    if (sample_format_name(f) == name) return f;
  }
  return std::nullopt;
}

bool sample_format_engine_supported(SampleFormat f) noexcept {
  return f == SampleFormat::I16 || f == SampleFormat::I24 || f == SampleFormat::I32 ||
         f == SampleFormat::U16 || f == SampleFormat::F32;
}

std::size_t sample_format_bytes(SampleFormat f) noexcept {
  switch (f) {
    case SampleFormat::I16:
    case SampleFormat::U16:
      return 2;
    case SampleFormat::I24:
    case SampleFormat::I32:
    case SampleFormat::F32:
      return 4;
    case SampleFormat::U8:
      return 1;
    case SampleFormat::F64:
      return 8;
  }
  return 4;
}

// The index counts samples, not frames or bytes: in a stereo buffer the right sample of frame 3 is
// index 7. The buffer must really hold format f and be aligned for it.
void write_sample(void* buffer, std::size_t i, SampleFormat f, float x) noexcept {
  switch (f) {
    case SampleFormat::I16:
      static_cast<int16_t*>(buffer)[i] = f32_to_i16(x);
      return;
    case SampleFormat::U16:
      static_cast<uint16_t*>(buffer)[i] = f32_to_u16(x);
      return;
    case SampleFormat::I24:
      static_cast<int32_t*>(buffer)[i] = f32_to_i24(x);
      return;
    case SampleFormat::I32:
      static_cast<int32_t*>(buffer)[i] = f32_to_i32(x);
      return;
    // Float formats store x as it is: unlike the integer cases, nothing is saturated and a NaN
    // passes through.
    case SampleFormat::F32:
      static_cast<float*>(buffer)[i] = x;
      return;
    case SampleFormat::U8:
      static_cast<uint8_t*>(buffer)[i] = f32_to_u8(x);
      return;
    case SampleFormat::F64:
      static_cast<double*>(buffer)[i] = static_cast<double>(x);
      return;
  }
}

float read_sample(const void* buffer, std::size_t i, SampleFormat f) noexcept {
  switch (f) {
    case SampleFormat::I16:
      return i16_to_f32(static_cast<const int16_t*>(buffer)[i]);
    case SampleFormat::U16:
      return u16_to_f32(static_cast<const uint16_t*>(buffer)[i]);
    case SampleFormat::I24:
      return i24_to_f32(static_cast<const int32_t*>(buffer)[i]);
    case SampleFormat::I32:
      return i32_to_f32(static_cast<const int32_t*>(buffer)[i]);
    case SampleFormat::F32:
      return static_cast<const float*>(buffer)[i];
    case SampleFormat::U8:
      return u8_to_f32(static_cast<const uint8_t*>(buffer)[i]);
    case SampleFormat::F64:
      return static_cast<float>(static_cast<const double*>(buffer)[i]);
  }
  // A value outside the enumerators reads as silence.
  return 0.0f;
}

}  // namespace zv::audio::host
