// Where exported slices land: the user's folder, where a file is never replaced. Each file is written
// complete under a temporary name of its own (created exclusively), then given the first free name of
// "N.wav", "N (2).wav", ... by a rename that refuses to replace, so that a file the user has (or creates
// meanwhile) under one of these names, or under a ".part" name, is never touched. The folder is held by
// its descriptor from the start, so that a temporary is removed wherever the folder went, and nothing
// is written into a folder that took its name meanwhile. One job's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>

#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/open_folder.h"

namespace zv {

class ExportFolder {
 public:
  // Opens `dest` now; each temporary name goes to `note` before the file is created (a job's
  // note_temporary). A folder that cannot be opened fails every place.
  explicit ExportFolder(std::filesystem::path dest, TemporaryNote note = {});

  // Writes the file's contents (`write` fills the open file) under the sanitised wished name, numbered
  // when taken, and answers the path. "export.writeFailed" {detail}, or the writer's own error; nothing
  // of the attempt is left behind then.
  using Writer = std::function<AppResult<void>(int fd)>;
  AppResult<std::filesystem::path> place(const std::string& wished_name, const Writer& write);

  // Makes the names of the files placed so far durable.
  void sync() const;

 private:
  std::filesystem::path dest_;
  zv::Result<OpenFolder, IoError> folder_;
  TemporaryNote note_;
  std::set<std::filesystem::path> written_;
};

// Writes a 2-channel WAV file of interleaved samples, as wav_bytes_stereo lays it out (the same bytes,
// the dither included), encoded piece by piece so that no second copy of a long slice is held.
// "export.tooLarge" past the WAV size limit, before anything is written.
AppResult<void> write_wav_stereo(int fd, std::uint32_t rate, audio::ExportFormat format,
                                 std::span<const float> samples);

}  // namespace zv
