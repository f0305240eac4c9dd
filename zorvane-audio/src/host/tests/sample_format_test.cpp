/*
 * Pins the exact results of the sample conversions in both directions, then the format names,
 * sizes and engine support. Comparisons use equality because the expected values are exactly
 * representable, so a change of scale or rounding fails at once.
 */
#include "zorvane-audio/src/host/sample_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv::audio::host {
namespace {

TEST(SampleFormat, OutputConversionTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float x;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    int32_t i24;
  };
  // The u16 column is the i16 one shifted by 32768: 0.5 gives 16384 and 49152. The i32 value for
  // 0.7f comes from the nearest float, slightly below 0.7; the exact decimal would give
  // 1503238553.
  const Row rows[] = {
      {1.0f, 32767, 65535, 2147483647, 8388607},
      {-1.0f, -32768, 0, -2147483647 - 1, -8388608},
      {nan, 0, 32768, 0, 0},
      {0.5f, 16384, 49152, 1073741824, 4194304},
      {-0.5f, -16384, 16384, -1073741824, -4194304},
      {0.0f, 0, 32768, 0, 0},
      // Truncation toward zero, not rounding: 0.7 x 32768 = 22937.6.
      {0.7f, 22937, 55705, 1503238528, 5872025},
      {-0.7f, -22937, 9831, -1503238528, -5872025},
      // Beyond full scale saturates.
      {2.0f, 32767, 65535, 2147483647, 8388607},
      {-std::numeric_limits<float>::infinity(), -32768, 0, -2147483647 - 1, -8388608},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.x);
    EXPECT_EQ(f32_to_i16(r.x), r.i16);
    EXPECT_EQ(f32_to_u16(r.x), r.u16);
    EXPECT_EQ(f32_to_i32(r.x), r.i32);
    EXPECT_EQ(f32_to_i24(r.x), r.i24);
  }
}

TEST(SampleFormat, InputConversionTable) {
  EXPECT_EQ(u16_to_f32(0), -1.0f);
  EXPECT_EQ(u16_to_f32(32768), 0.0f);
  // The positive side stops one step short of 1.0, as 65535 - 32768 = 32767.
  EXPECT_EQ(u16_to_f32(65535), 32767.0f / 32768.0f);
  EXPECT_EQ(i16_to_f32(-32768), -1.0f);
  EXPECT_EQ(i16_to_f32(16384), 0.5f);
  EXPECT_EQ(i32_to_f32(-2147483647 - 1), -1.0f);
  EXPECT_EQ(i32_to_f32(1073741824), 0.5f);
  EXPECT_EQ(i24_to_f32(-8388608), -1.0f);
  EXPECT_EQ(i24_to_f32(4194304), 0.5f);
  // The 24-bit value sits in the low three bytes: a word with junk in its top byte reads the same.
  EXPECT_EQ(i24_to_f32(static_cast<int32_t>(0x7F800000u | 0x00C00000u)), -0.5f);
  // The top byte 0x12 is dropped; the remaining 0x400000 is 4194304, half of 8388608.
  EXPECT_EQ(i24_to_f32(0x12400000), 0.5f);
}

TEST(SampleFormat, NamesAndSupport) {
  for (auto f : {SampleFormat::I16, SampleFormat::I24, SampleFormat::I32, SampleFormat::U16,
                 SampleFormat::F32, SampleFormat::U8, SampleFormat::F64}) {
    // The round trip catches a format missing from the parser's list or two formats sharing a
    // name.
    EXPECT_EQ(sample_format_parse(sample_format_name(f)), f);
  }
  EXPECT_FALSE(sample_format_parse("s8").has_value());
  EXPECT_FALSE(sample_format_engine_supported(SampleFormat::U8));
  EXPECT_FALSE(sample_format_engine_supported(SampleFormat::F64));
  EXPECT_TRUE(sample_format_engine_supported(SampleFormat::U16));
  // Four bytes, not three: the sample travels in a 32-bit word.
  EXPECT_EQ(sample_format_bytes(SampleFormat::I24), 4u);
}

}  // namespace
}  // namespace zv::audio::host
