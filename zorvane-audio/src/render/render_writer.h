// The streaming WAV writer of the file renders: a uniquely named part file next to the destination,
// blocks encoded with one dither state per file, peak and clip counts, the 32-bit size limit, and a
// finish that rewrites the header, syncs (the write-out of a long file is started as it is written),
// puts the file under its name and syncs the folder. The folder is held by its descriptor from the start:
// the part file is made, moved and removed there wherever the folder goes meanwhile, and takes its name
// only while the folder is still at its path. A writer that is dropped unfinished deletes its part file,
// so a failed or cancelled render leaves nothing behind and never touches the destination. Owned by one
// thread at a time (the render's job thread, or the thread it hands the writing to).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-base/src/file/open_folder.h"

namespace zv::audio {

struct RenderFileResult {
  uint64_t frames = 0;           // stereo frames written
  uint64_t clipped = 0;          // samples whose magnitude was above 1.0 before the clamp
  float peak = 0.0f;             // largest magnitude seen, NaN ignored, not clamped
  std::filesystem::path path{};  // where the finished file went: the folder's path and the name it took
};

// Where a file render puts its file: `name` in `folder` (the writer keeps a handle of its own on it).
struct RenderDest {
  const OpenFolder& folder;
  std::filesystem::path name;
  // Empty: the finished file replaces what has `name` (a regular file or a link, never a folder or a
  // device). Set: it never replaces anything and takes the name next() answers, or the next one while
  // that is taken by the time of the move (place_under_free_name); `name` only names its part file then.
  std::function<std::filesystem::path()> next_free{};
};

class RenderWriter {
 public:
  RenderWriter(RenderWriter&& other) noexcept;
  RenderWriter& operator=(RenderWriter&& other) noexcept;
  RenderWriter(const RenderWriter&) = delete;
  RenderWriter& operator=(const RenderWriter&) = delete;
  ~RenderWriter();  // unfinished: closes and deletes the part file, errors ignored

  // Largest data length in bytes: 2^32 - 1 minus the header. Other writers may lower it.
  uint64_t data_limit = 0;

  const std::filesystem::path& part_path() const noexcept { return part_; }
  const RenderFileResult& result() const noexcept { return result_; }
  ExportFormat format() const noexcept { return format_; }

 private:
  RenderWriter() = default;
  friend AudioResult<RenderWriter> render_writer_create(
      const RenderDest&, uint32_t, ExportFormat, const std::function<void(const std::filesystem::path&)>&);
  friend AudioResult<std::size_t> render_write_block(RenderWriter&, std::span<const float>, uint64_t&);
  friend AudioResult<RenderFileResult> render_writer_finish(RenderWriter&);
  AudioResult<void> put(const uint8_t* data, std::size_t n);
  AudioResult<void> flush();
  void handed(std::size_t n) noexcept;  // `n` more bytes written to the file
  AudioResult<RenderFileResult> finish();
  void discard() noexcept;

  int fd_ = -1;
  std::optional<OpenFolder> folder_;
  std::filesystem::path dest_;  // the name in folder_
  std::function<std::filesystem::path()> next_free_;
  std::filesystem::path part_;  // folder_'s path joined with the part file's name; empty once it is gone
  uint32_t rate_ = 0;
  ExportFormat format_ = ExportFormat::Pcm16;
  uint32_t dither_ = kDitherSeed;
  RenderFileResult result_;
  std::vector<uint8_t> encoded_;  // one block's bytes, reused
  std::vector<uint8_t> buffer_;   // write buffer
  std::size_t buffered_ = 0;
  uint64_t handed_ = 0;       // bytes written to the file, in order from its start
  uint64_t written_out_ = 0;  // of which the kernel was asked to start writing out
};

// Creates the part file "<name>.<random>.part" in the destination's folder (each name tried is given to
// `before_create` first, when there is one) and writes a header with a data length of 0. Errors:
// "export.writeFailed" with the system's message.
AudioResult<RenderWriter> render_writer_create(
    const RenderDest& dest, uint32_t rate, ExportFormat format,
    const std::function<void(const std::filesystem::path&)>& before_create = {});
// The same into the folder of `dest`, opened now, replacing `dest` at the finish.
AudioResult<RenderWriter> render_writer_create(
    const std::filesystem::path& dest, uint32_t rate, ExportFormat format,
    const std::function<void(const std::filesystem::path&)>& before_create = {});

// Drops min(skip, frames) frames from the start of an interleaved stereo block (skip decreases by as
// many), then encodes and writes the rest; answers the frames written. Errors: "export.tooLarge" (detail:
// the frame count reached; nothing of the block is written), "export.writeFailed".
AudioResult<std::size_t> render_write_block(RenderWriter& w, std::span<const float> block, uint64_t& skip);

// Flushes, rewrites the header with the final data length, syncs, closes and puts the part file under its
// name (over the destination, or under a free name: RenderDest), then syncs the folder. On failure the
// part file is deleted and the destination is left as it was. Errors: "export.writeFailed" (ENOENT's text
// once the folder is no longer at its path).
AudioResult<RenderFileResult> render_writer_finish(RenderWriter& w);

}  // namespace zv::audio
