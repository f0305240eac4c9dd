// The virtual devices' WAV files: a sink that appends every played buffer in the device's own format and
// keeps the header valid after each write (the file can be read while the program runs and after it is
// killed), and a reader for the files that feed virtual inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zorvane-audio/src/host/audio_host.h"

namespace zv::audio::host {

// File layout per device format: i16, i32 and u8 as integer PCM of that width; i24 as packed 24-bit PCM
// (the low three bytes of each word); f32 and f64 as IEEE float; u16 as 16-bit PCM holding the device's
// unsigned words unchanged (flip the top bit to read them as signed).
class WavSink {
 public:
  WavSink() = default;
  ~WavSink();
  WavSink(WavSink&& other) noexcept;
  WavSink& operator=(WavSink&& other) noexcept;
  WavSink(const WavSink&) = delete;
  WavSink& operator=(const WavSink&) = delete;

  // Creates (truncates) the file and writes an empty header.
  static HostResult<WavSink> create(const std::string& path, uint32_t rate, uint16_t channels,
                                    SampleFormat format);

  // Device thread: appends one buffer and rewrites the two sizes of the header. No allocation. Returns
  // false when the write failed or the file reached the format's 4 GiB limit (later buffers are dropped).
  bool append(const void* buffer, std::size_t samples) noexcept;

  bool is_open() const noexcept { return fd_ >= 0; }
  uint64_t data_bytes() const noexcept { return data_bytes_; }

 private:
  int fd_ = -1;
  SampleFormat format_ = SampleFormat::F32;
  uint64_t data_bytes_ = 0;
  std::vector<uint8_t> staging_;  // i24 packing, allocated at creation
};

// A WAV file decoded to interleaved float. Integer PCM of 8, 16, 24 and 32 bits and float of 32 and 64
// bits, plain or extensible.
struct WavData {
  uint32_t rate = 0;
  uint16_t channels = 0;
  std::vector<float> samples;
};
HostResult<WavData> wav_read(const std::string& path);

}  // namespace zv::audio::host
