// One take file being recorded: a 32-bit IEEE float WAVE_FORMAT_EXTENSIBLE file with its 68-byte header
// and no other chunk, written through an 8192-byte buffer. Recorder thread only.
//
// Recorded audio is never left unreadable: whatever ends a take (completion, a write failure, the size
// limit, a dropped writer) the header is rewritten for the whole frames that reached the disk, and while
// the take grows the header follows it every half second of input, so a program killed mid-take leaves
// a file that says what it holds. The file is created exclusively and never replaces an existing one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "zorvane-audio/src/error/audio_error.h"

namespace zv::audio {

inline constexpr std::size_t kTakeHeaderBytes = 68;
// Largest data chunk a take may hold, so that the RIFF size (data + 60) fits 32 bits with margin.
inline constexpr uint64_t kTakeDataLimit = 0xFFFFFF9Aull;
inline constexpr std::size_t kTakeBufferBytes = 8192;

// The 68-byte header: channel mask 4 (front centre) for one channel, 3 (front left and right) for two.
std::array<uint8_t, kTakeHeaderBytes> take_header(uint16_t channels, uint32_t rate, uint32_t data_bytes);

// Gives a take file left behind by a program that stopped mid-take (a kill, a crash, a lost power) the
// header of the whole frames it holds, cutting a partial last frame. Takes in this layout and in the
// 58-byte one of earlier versions (format tag 3, a `fact` chunk) are mended, each in its own layout;
// anything else is left untouched with
// "record.notATake". Answers the frame count. Not on a device thread.
AudioResult<uint64_t> take_file_repair(const std::filesystem::path& path);

class TakeFile {
 public:
  // Creates `path` exclusively and writes the placeholder header. When the name is taken, the first free
  // "<stem> (2).wav", "<stem> (3).wav", ... is used instead (path() tells which). `sources` lists the
  // input channel of each file channel (one or two). Error: "record.writeFailed" with the system's text.
  static AudioResult<TakeFile> create(const std::filesystem::path& path, uint32_t rate,
                                      std::vector<uint16_t> sources);

  TakeFile(TakeFile&& other) noexcept;
  TakeFile& operator=(TakeFile&& other) noexcept;
  TakeFile(const TakeFile&) = delete;
  TakeFile& operator=(const TakeFile&) = delete;
  // A writer dropped while open is closed as after a failure (see close_as_is).
  ~TakeFile();

  // Leading silence before any sample: extends the file sparsely (no zeros go through the buffer).
  // "export.tooLarge" (frame count as detail) when the silence alone passes the size limit.
  AudioResult<void> add_leading_silence(uint64_t frames);
  // Appends whole frames of interleaved input with `input_channels` channels, picking this take's
  // channels. Stops at the size limit: the frames that fit are kept and "export.tooLarge" is returned.
  // A write failure gives "record.writeFailed". Once half a second of input has come since the header
  // was last written, the buffer goes to the file and the header is rewritten for it.
  AudioResult<void> append(std::span<const float> input, uint16_t input_channels);

  // Writes out the buffer, rewrites the header with the real sizes, forces the file to disk and closes
  // it. Error: "record.writeFailed"; the file is then closed as by close_as_is.
  AudioResult<std::filesystem::path> finish();
  // After a failure: writes out what it can, cuts the file to the whole frames on disk, rewrites the
  // header for them, syncs and closes. A file that holds no recorded frame is deleted. Never fails.
  void close_as_is() noexcept;

  const std::filesystem::path& path() const { return path_; }
  uint16_t channels() const { return static_cast<uint16_t>(sources_.size()); }
  uint32_t rate() const { return rate_; }
  uint64_t frames() const { return frames_; }          // in the file so far, leading silence included
  uint64_t max_frames() const { return max_frames_; }  // the size limit in frames
  bool is_open() const { return fd_ >= 0; }

 private:
  TakeFile() = default;
  bool flush_buffer() noexcept;  // false on a write failure (error_ holds the text)
  bool rewrite_header(uint64_t frames) noexcept;
  bool refresh_header() noexcept;  // flushes, then the header for the frames on disk
  uint64_t frames_on_disk() const noexcept;

  std::filesystem::path path_;
  std::vector<uint16_t> sources_;
  uint32_t rate_ = 0;
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  uint64_t disk_bytes_ = 0;  // bytes that reached the file (header and sparse silence included)
  uint64_t frames_ = 0;      // frames written or buffered
  uint64_t silence_frames_ = 0;
  uint64_t header_frames_ = 0;  // frames the header on disk tells of
  uint64_t max_frames_ = 0;
  std::string error_;
};

}  // namespace zv::audio
