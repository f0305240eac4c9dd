// The WAV files written from rendered audio: the header layouts (44-byte plain PCM, 68-byte
// WAVE_FORMAT_EXTENSIBLE), the encoding of one sample in each export format with the 16-bit TPDF dither,
// and whole-buffer file images. Plain functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zv::audio {

// Values are the format codes stored and exchanged ("pcm16" 0, "pcm24" 1, "float32" 2).
enum class ExportFormat : uint8_t { Pcm16 = 0, Pcm24 = 1, Float32 = 2 };

// Seed of the dither generator, restored at the start of every file so that renders repeat bit for bit.
inline constexpr uint32_t kDitherSeed = 0x9E3779B9u;

// Largest data length wav_bytes_stereo accepts.
inline constexpr uint32_t kWavBytesLimit = 0xFFFFFF9Au;

inline constexpr uint32_t export_bytes_per_sample(ExportFormat f) noexcept {
  return static_cast<uint32_t>(f) + 2;
}
inline constexpr uint32_t wav_header_size(ExportFormat f) noexcept {
  return f == ExportFormat::Pcm16 ? 44 : 68;
}

// "pcm16", "pcm24", "float32"; anything else is absent (names are case-sensitive).
std::optional<ExportFormat> export_format_from_name(std::string_view name) noexcept;
std::string_view export_format_name(ExportFormat f) noexcept;

// Header of a WAV file with `channels` channels. Pcm16 gives the plain 44-byte PCM header; the other two
// the 68-byte extensible one with the PCM or IEEE-float sub-format and a channel mask of 4 (front centre)
// for one channel, 3 (front left and right) otherwise. The RIFF size wraps like the 32-bit field it is.
std::vector<uint8_t> wav_header(uint32_t rate, uint16_t channels, ExportFormat format, uint32_t data_bytes);

// The 2-channel header every rendered file uses.
inline std::vector<uint8_t> wav_header_stereo(uint32_t rate, ExportFormat format, uint32_t data_bytes) {
  return wav_header(rate, 2, format, data_bytes);
}

// Encodes one sample, clamped to [-1, 1] and NaN as 0 in every format, into dst (2, 3 or 4 bytes,
// little-endian) and answers the bytes written. Pcm16 adds triangular dither from two xorshift32 steps of
// `dither` (which it advances, NaN included); Pcm24 rounds without dither.
std::size_t encode_sample_to(ExportFormat format, float x, uint32_t& dither, uint8_t* dst) noexcept;

// Appends one encoded sample to `out`.
void encode_sample(ExportFormat format, float x, uint32_t& dither, std::vector<uint8_t>& out);

// Encodes samples.size() samples into dst, which holds at least samples.size() x bytes per sample.
void encode_samples(ExportFormat format, std::span<const float> samples, uint32_t& dither,
                    uint8_t* dst) noexcept;

// A complete 2-channel file of interleaved samples with a fresh dither; absent when the data would pass
// kWavBytesLimit bytes.
std::optional<std::vector<uint8_t>> wav_bytes_stereo(uint32_t rate, ExportFormat format,
                                                     std::span<const float> samples);

}  // namespace zv::audio
