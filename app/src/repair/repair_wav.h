// The stereo 32-bit float WAV writer of repaired.wav and removed.wav: the 68-byte extensible header with
// no length first, samples appended through an 8 KiB buffer exactly as given (no clamping), the header
// rewritten with the length on finishing. A writer belongs to one job thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/file/open_folder.h"

namespace zv {

// Where the bytes go: the created file, or what a test puts in its place.
class WavSink {
 public:
  virtual ~WavSink() = default;
  virtual AppResult<void> write(std::span<const std::uint8_t> bytes) = 0;
  // Writes the header again at the start of the file, after everything else was handed over.
  virtual AppResult<void> rewrite_start(std::span<const std::uint8_t> header) = 0;
  // Forces the contents to disk and closes.
  virtual AppResult<void> close() = 0;
};

class RepairWavWriter {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  RepairWavWriter(std::unique_ptr<WavSink> sink, std::uint32_t sample_rate);
  std::uint64_t written() const { return written_; }

 private:
  friend AppResult<void> repair_wav_write_bytes(RepairWavWriter&, std::span<const std::uint8_t>);
  friend AppResult<void> repair_wav_finish(RepairWavWriter&&);
  AppResult<void> flush();

  std::unique_ptr<WavSink> sink_;
  std::uint32_t rate_;
  std::uint64_t written_ = 0;  // sample bytes accepted
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t used_ = 0;
};

// Creates (or empties) the file, never through a link: by path, or the file `name` of a folder the job
// holds. "io.error" {detail}.
AppResult<RepairWavWriter> repair_wav_create(const std::filesystem::path& path, std::uint32_t sample_rate);
AppResult<RepairWavWriter> repair_wav_create(const OpenFolder& folder, const std::filesystem::path& name,
                                             std::uint32_t sample_rate);

// Interleaved left/right samples. A write that would take the data past kWavBytesLimit bytes is refused
// with "export.tooLarge" {frames}, the frames it would have made, and writes nothing; "io.error" {detail}.
AppResult<void> repair_wav_write(RepairWavWriter& w, std::span<const float> samples);
// The same for sample bytes already in file order.
AppResult<void> repair_wav_write_bytes(RepairWavWriter& w, std::span<const std::uint8_t> bytes);

// Flushes, rewrites the header with the data length, syncs and closes. "io.error" {detail}.
AppResult<void> repair_wav_finish(RepairWavWriter&& w);

}  // namespace zv
