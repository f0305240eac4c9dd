/*
 * Turns float samples into the bytes of a WAV file in three formats. Small per-format encoders
 * clamp, convert and store one sample; the single-sample functions choose among them by format,
 * while the block function chooses once and then loops. The whole-file function checks the size,
 * writes the header and encodes the samples straight after it. The only state is the 16-bit
 * dither, which belongs to the caller and must be passed on unchanged between calls for a
 * continuous stream.
 */
#include "zorvane-audio/src/render/wav_export.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "zorvane-audio/src/render/pcm16_dither.h"
#include "zorvane-audio/src/wav/wav_header.h"
#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::audio {
namespace {

// Clamp to [-1, 1]; NaN fails both comparisons and is caught by the callers.
inline float clamp_unit(float x) noexcept {
  return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

inline std::size_t encode_pcm16(float x, uint32_t& dither, uint8_t* dst) noexcept {
  // The cast keeps the two's complement bits, so -16383 becomes 0xC001 and is stored as 01 C0.
  const auto u = static_cast<uint16_t>(pcm16_dither_sample(x, dither));
  dst[0] = static_cast<uint8_t>(u);
  dst[1] = static_cast<uint8_t>(u >> 8);
  return 2;
}

inline std::size_t encode_pcm24(float x, uint8_t* dst) noexcept {
  // |x x 8388607| <= 2^23 - 1 after the clamp, so the conversion cannot overflow; NaN gives 0.
  const int32_t v = zv::sat_cast<int32_t>(std::round(clamp_unit(x) * 8388607.0f));
  // Only the low three bytes are stored; the fourth just repeats the sign. For -0.5 the product
  // -4194303.5 rounds away from zero to -4194304, or 0xFFC00000, stored as 00 00 C0.
  const auto u = static_cast<uint32_t>(v);
  dst[0] = static_cast<uint8_t>(u);
  dst[1] = static_cast<uint8_t>(u >> 8);
  dst[2] = static_cast<uint8_t>(u >> 16);
  return 3;
}

inline std::size_t encode_float(float x, uint8_t* dst) noexcept {
  // NaN has to be tested for separately, because the clamp would pass it through.
  const float c = std::isnan(x) ? 0.0f : clamp_unit(x);
  const uint32_t u = std::bit_cast<uint32_t>(c);
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(u >> (8 * i));
  return 4;
}

// encode_float over a buffer, four samples at a time where it can (a loop that vectorises; x86-64 stores
// little-endian, as the file is).
void encode_floats(std::span<const float> samples, uint8_t* dst) noexcept {
  std::size_t i = 0;
#if defined(__x86_64__)
  typedef float f32x4 __attribute__((vector_size(16)));
  typedef int32_t i32x4 __attribute__((vector_size(16)));
  for (; i + 4 <= samples.size(); i += 4) {
    // Loading through memcpy means the sample buffer needs no 16-byte alignment.
    f32x4 x;
    std::memcpy(&x, samples.data() + i, sizeof x);
    // A NaN is not equal to itself, so its lane is 0 here and the lanes of numbers are all ones.
    // Both clamps below leave a NaN as it is, and this mask then turns it into 0.
    const i32x4 number = x == x;
    f32x4 c = x < -1.0f ? -1.0f : x;
    c = c > 1.0f ? 1.0f : c;
    c = number ? c : 0.0f;
    std::memcpy(dst + 4 * i, &c, sizeof c);
  }
#endif
  // Takes the up to three samples left over, or the whole buffer where the vector loop is not
  // compiled in.
  for (; i < samples.size(); ++i) encode_float(samples[i], dst + 4 * i);
}

}  // namespace

std::optional<ExportFormat> export_format_from_name(std::string_view name) noexcept {
  if (name == "pcm16") return ExportFormat::Pcm16;
  if (name == "pcm24") return ExportFormat::Pcm24;
  if (name == "float32") return ExportFormat::Float32;
  return std::nullopt;
}

std::string_view export_format_name(ExportFormat f) noexcept {
  switch (f) {
    case ExportFormat::Pcm16:
      return "pcm16";
    case ExportFormat::Pcm24:
      return "pcm24";
    case ExportFormat::Float32:
      return "float32";
  }
  return "pcm16";
}

std::vector<uint8_t> wav_header(uint32_t rate, uint16_t channels, ExportFormat format, uint32_t data_bytes) {
  // The last field is true for the two formats that get the 68-byte header.
  const wav::Layout layout{rate, channels, static_cast<uint16_t>(export_bytes_per_sample(format)),
                           format == ExportFormat::Float32 ? wav::Encoding::Float : wav::Encoding::Pcm,
                           format != ExportFormat::Pcm16};
  std::vector<uint8_t> h(wav::header_size(layout));
  wav::header_write(layout, data_bytes, h.data());
  return h;
}

std::size_t encode_sample_to(ExportFormat format, float x, uint32_t& dither, uint8_t* dst) noexcept {
  switch (format) {
    case ExportFormat::Pcm16:
      return encode_pcm16(x, dither, dst);
    case ExportFormat::Pcm24:
      return encode_pcm24(x, dst);
    case ExportFormat::Float32:
      return encode_float(x, dst);
  }
  // Reached only by a value outside the enumeration: nothing is written, and encode_sample then
  // appends nothing.
  return 0;
}

void encode_sample(ExportFormat format, float x, uint32_t& dither, std::vector<uint8_t>& out) {
  // Four bytes hold the widest format, Float32; only the n bytes written are appended.
  uint8_t bytes[4];
  const std::size_t n = encode_sample_to(format, x, dither, bytes);
  out.insert(out.end(), bytes, bytes + n);
}

void encode_samples(ExportFormat format, std::span<const float> samples, uint32_t& dither,
                    uint8_t* dst) noexcept {
  // One loop per format keeps the per-sample switch out of the hot path.
  switch (format) {
    case ExportFormat::Pcm16:
      pcm16_dither_encode(samples, dither, dst);
      return;
    case ExportFormat::Pcm24:
      for (const float x : samples) dst += encode_pcm24(x, dst);
      // The encoder answers 3, which moves dst to the next sample.
      return;
    case ExportFormat::Float32:
      encode_floats(samples, dst);
      return;
  }
}

std::optional<std::vector<uint8_t>> wav_bytes_stereo(uint32_t rate, ExportFormat format,
                                                     std::span<const float> samples) {
  // Counted in 64 bits and checked before anything is allocated or read. The limit is below 2^32,
  // so the cast to 32 bits for the header loses nothing.
  const uint64_t data = uint64_t{samples.size()} * export_bytes_per_sample(format);
  if (data > kWavBytesLimit) return std::nullopt;
  std::vector<uint8_t> out = wav_header_stereo(rate, format, static_cast<uint32_t>(data));
  const std::size_t head = out.size();
  out.resize(head + data);
  // A local state started from the seed makes the same samples give the same file on every call.
  uint32_t dither = kDitherSeed;
  encode_samples(format, samples, dither, out.data() + head);
  return out;
}

}  // namespace zv::audio
