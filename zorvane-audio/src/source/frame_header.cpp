/*
 * Turns the first bytes of a frame into its byte length, sample count, rate and run key, by table
 * lookup and bit arithmetic alone. frame_header checks that enough bytes are readable, then hands
 * them to the parser for the stream kind. A rejected header comes back as a default FrameHeader,
 * so a length of 0 is the failure signal that whole_frame and other callers test. No state is kept
 * between calls.
 */
#include "zorvane-audio/src/source/frame_header.h"

namespace zv::audio::detail {
namespace {

// MPEG-1, 2 and 2.5 audio, layers I to III (ISO 11172-3, 13818-3).
FrameHeader mpeg_header(const std::uint8_t* h) {
  static const int kbps[2][3][16] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
  static const int rates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return {};
  const int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
  const int br_index = h[2] >> 4, sr_index = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  // These values must go before the lookups: layer 0 and rate index 3 would index past the tables,
  // and version 1 has zero rates that would divide by zero below.
  if (version == 1 || layer == 0 || sr_index == 3) return {};
  const int l = 3 - layer;  // 0: layer I, 1: layer II, 2: layer III
  const long br = 1000L * kbps[version == 3 ? 0 : 1][l][br_index];
  const long sr = rates[version][sr_index];
  if (br == 0) return {};  // free format or a bad index: no length to check
  FrameHeader out;
  // Bitrate and padding stay out of the key, so frames of a variable bitrate run still match.
  out.key = (static_cast<std::uint32_t>(version) << 4) | (static_cast<std::uint32_t>(layer) << 2) |
            static_cast<std::uint32_t>(sr_index);
  out.rate = static_cast<std::uint32_t>(sr);
  out.samples = l == 0 ? 384 : (l == 2 && version != 3) ? 576 : 1152;
  if (l == 0) {
    out.length = static_cast<std::size_t>((12 * br / sr + padding) * 4);
  } else {
    // Samples per frame divided by 8 bits: 128 kb/s MPEG-1 layer III at 44100 Hz gives 417 bytes,
    // or 418 padded.
    const long per = (l == 2 && version != 3) ? 72 : 144;
    out.length = static_cast<std::size_t>(per * br / sr + padding);
  }
  if (l == 2) {
    const bool mono = (h[3] >> 6) == 3;
    out.side_info = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  }
  return out;
}

// ADTS (ISO 14496-3, 1.A.2): sync, profile, rate index and raw block count.
FrameHeader adts_header(const std::uint8_t* h, std::size_t available) {
  static const std::uint32_t rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
  if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return {};
  const std::uint32_t profile = h[2] >> 6, sr_index = (h[2] >> 2) & 0xF, blocks = h[6] & 3;
  if (sr_index > 12) return {};
  FrameHeader out;
  out.key = (profile << 8) | (sr_index << 2) | blocks;
  out.rate = rates[sr_index];
  out.samples = 1024 * (blocks + 1);
  // The 13 bits straddle three bytes and count the header too: low bits 0, then 46, then 5 give 46
  // * 8 + 5 = 373.
  out.length = (static_cast<std::size_t>(h[3] & 3) << 11) | (static_cast<std::size_t>(h[4]) << 3) |
               static_cast<std::size_t>(h[5] >> 5);
  const std::size_t header = (h[1] & 1) != 0 ? 7 : 9;  // without or with a CRC
  if (out.length < header) return {};
  if (available > header && out.length > header) out.lead = h[header] >> 1;
  return out;
}

}  // namespace

FrameHeader frame_header(RawStream kind, const std::uint8_t* data, std::size_t available) {
  if (data == nullptr) return {};
  if (kind == RawStream::Mpeg) return available >= 4 ? mpeg_header(data) : FrameHeader{};
  return available >= 7 ? adts_header(data, available) : FrameHeader{};
}

bool whole_frame(RawStream kind, const std::uint8_t* data, std::size_t size) {
  const FrameHeader h = frame_header(kind, data, size);
  // The zero test keeps an empty packet, whose failed header also has length 0, from passing as a
  // frame.
  return h.length != 0 && h.length == size;
}

}  // namespace zv::audio::detail
