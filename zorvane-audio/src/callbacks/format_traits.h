// Compile-time sample conversion per engine format, so each device callback is built for exactly one
// format and its inner loops carry no format switch.
#pragma once

#include <cstdint>

#include "zorvane-audio/src/host/sample_format.h"

namespace zv::audio {

template <host::SampleFormat F>
struct FormatTraits;

template <>
struct FormatTraits<host::SampleFormat::I16> {
  using Sample = int16_t;
  static Sample from_float(float x) noexcept { return host::f32_to_i16(x); }
  static float to_float(Sample v) noexcept { return host::i16_to_f32(v); }
};
template <>
struct FormatTraits<host::SampleFormat::U16> {
  using Sample = uint16_t;
  static Sample from_float(float x) noexcept { return host::f32_to_u16(x); }
  static float to_float(Sample v) noexcept { return host::u16_to_f32(v); }
};
template <>
struct FormatTraits<host::SampleFormat::I24> {
  using Sample = int32_t;  // sign-extended in a 32-bit word
  static Sample from_float(float x) noexcept { return host::f32_to_i24(x); }
  static float to_float(Sample v) noexcept { return host::i24_to_f32(v); }
};
template <>
struct FormatTraits<host::SampleFormat::I32> {
  using Sample = int32_t;
  static Sample from_float(float x) noexcept { return host::f32_to_i32(x); }
  static float to_float(Sample v) noexcept { return host::i32_to_f32(v); }
};
template <>
struct FormatTraits<host::SampleFormat::F32> {
  using Sample = float;
  static Sample from_float(float x) noexcept { return x; }
  static float to_float(Sample v) noexcept { return v; }
};

// Calls f.template operator()<F>() for the runtime format when it is one of the five; returns false
// otherwise.
template <typename Fn>
bool with_engine_format(host::SampleFormat f, Fn&& fn) {
  switch (f) {
    case host::SampleFormat::I16:
      fn.template operator()<host::SampleFormat::I16>();
      return true;
    case host::SampleFormat::I24:
      fn.template operator()<host::SampleFormat::I24>();
      return true;
    case host::SampleFormat::I32:
      fn.template operator()<host::SampleFormat::I32>();
      return true;
    case host::SampleFormat::U16:
      fn.template operator()<host::SampleFormat::U16>();
      return true;
    case host::SampleFormat::F32:
      fn.template operator()<host::SampleFormat::F32>();
      return true;
    default:
      return false;
  }
}

}  // namespace zv::audio
