/*
 * Writes exported audio into a folder without replacing what is there. Each placement lets a
 * caller's writer fill a temporary file, syncs it, then moves it to the first free numbered name.
 * The folder is opened once, at construction, and a failure to open it is kept and answered by
 * each placement. Syncing the folder itself is a separate step for the caller, after the last
 * placement. The WAV function writes to an open descriptor and so can serve as the writer.
 */
#include "app/src/loops/export_files.h"

#include <unistd.h>

#include <cerrno>

#include "app/src/project/file_names.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/place_new.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

AppError write_failed(int err) {
  return apperror_add_param_io_error(app_error_new("export.writeFailed"), "detail", IoError::from_errno(err));
}

// The I/O error of a helper under the export's own code.
AppError as_write_failed(const AppError& io) {
  // Only the "detail" parameter survives; the helper's own code is replaced.
  AppError e = app_error_new("export.writeFailed");
  const auto detail = io.params.find("detail");
  return detail == io.params.end() ? e : apperror_add_param_str(std::move(e), "detail", detail->second);
}

// The temporary file, complete and on disk; its name. Its path goes to `note` before it exists, so that
// a killed run's file can be removed at the next start.
AppResult<fs::path> write_temporary(const OpenFolder& folder, const fs::path& first_candidate,
                                    const ExportFolder::Writer& write, const TemporaryNote& note) {
  auto made = folder.create_temporary(first_candidate, ".part", 0666, note);
  if (!made.ok()) return Err{as_write_failed(made.error())};
  // The bare name is kept, because removal goes through the open folder and not through a path.
  const fs::path tmp = made.value().path.filename();
  const int fd = made.value().fd;
  AppResult<void> written = write(fd);
  int err = 0;
  // Synced before the rename, so that a final name is not given to contents still waiting to reach
  // the disk.
  if (written.ok() && ::fsync(fd) != 0) err = errno;
  // The descriptor is closed on success and failure alike, but its error counts only when nothing
  // failed earlier. EINTR is let pass: at this point the contents are already synced.
  if (::close(fd) != 0 && written.ok() && err == 0 && errno != EINTR) err = errno;
  if (!written.ok() || err != 0) {
    folder.remove(tmp);
    // A plain "io.error" from the writer becomes "export.writeFailed"; its other errors, such as
    // "export.tooLarge", pass through unchanged.
    if (!written.ok())
      return Err{written.error().code == "io.error" ? as_write_failed(written.error())
                                                    : std::move(written).error()};
    return Err{write_failed(err)};
  }
  return tmp;
}

}  // namespace

// The folder is opened from `dest_`, not from the moved-from parameter; this relies on `dest_`
// being declared before `folder_`.
ExportFolder::ExportFolder(fs::path dest, TemporaryNote note)
    : dest_(std::move(dest)), folder_(OpenFolder::open(dest_)), note_(std::move(note)) {}

AppResult<fs::path> ExportFolder::place(const std::string& wished_name, const Writer& write) {
  if (!folder_.ok())
    return Err{apperror_add_param_io_error(app_error_new("export.writeFailed"), "detail", folder_.error())};
  const OpenFolder& folder = folder_.value();
  const std::string base = sanitize_file_name(wished_name);
  ZV_TRY_ASSIGN(const fs::path tmp, write_temporary(folder, base + ".wav", write, note_));
  // Kept outside the lambda, so that a further call goes on from the last number tried:
  // "kick.wav", "kick (2).wav", "kick (3).wav".
  std::uint64_t n = 0;
  auto next = [&] {
    for (;;) {
      ++n;
      fs::path candidate = dest_ / (n == 1 ? base + ".wav" : base + " (" + std::to_string(n) + ").wav");
      // Names given earlier by this object are skipped even if those files have since been moved
      // away, so two slices of one export do not get the same path.
      if (written_.count(candidate) == 0 && !name_taken(candidate)) return candidate;
    }
  };
  auto placed = place_under_free_name(folder, tmp, next);  // a name taken since the look: the next one
  if (!placed.ok()) {
    folder.remove(tmp);
    return Err{as_write_failed(placed.error())};
  }
  written_.insert(placed.value());
  return placed;
}

void ExportFolder::sync() const {
  if (folder_.ok()) folder_.value().sync();
}

AppResult<void> write_wav_stereo(int fd, std::uint32_t rate, audio::ExportFormat format,
                                 std::span<const float> samples) {
  const std::uint64_t bytes_per_sample = audio::export_bytes_per_sample(format);
  // Computed in 64 bits and checked against the limit before it is narrowed for the header.
  const std::uint64_t data = samples.size() * bytes_per_sample;
  if (data > audio::kWavBytesLimit) return Err{app_error_new("export.tooLarge")};
  ZV_TRY(write_all(fd, audio::wav_header_stereo(rate, format, static_cast<std::uint32_t>(data))));
  // An even number, so each full piece holds whole stereo frames: 65536 samples are 32768 frames.
  constexpr std::size_t kChunk = 64 * 1024;  // samples encoded at a time
  std::vector<std::uint8_t> encoded(kChunk * bytes_per_sample);
  // Declared outside the loop, so that the dither carries on from one piece to the next instead of
  // starting over.
  std::uint32_t dither = audio::kDitherSeed;
  for (std::size_t at = 0; at < samples.size(); at += kChunk) {
    const auto part = samples.subspan(at, std::min(kChunk, samples.size() - at));
    audio::encode_samples(format, part, dither, encoded.data());
    ZV_TRY(write_all(fd, std::span<const std::uint8_t>(encoded.data(), part.size() * bytes_per_sample)));
  }
  return Ok{};
}

}  // namespace zv
