// The ffmpeg installation job.
#include "app/src/convert/install_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "app/src/convert/batch_job.h"
#include "app/src/convert/ffmpeg_build.h"
#include "app/src/convert/ffmpeg_source.h"
#include "app/src/core/clock.h"
#include "app/src/core/dir_walk.h"
#include "app/src/download/download.h"
#include "app/src/jobs/job_handle.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/folder_swap.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/zip/zip_name.h"
#include "zorvane-base/src/zip/zip_reader.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// The download's part of the job's progress: half of the bytes shows as 0.45, and extraction then
// starts at 0.92.
constexpr double kDownloadShare = 0.9;

// The old folder's place while the new one moves in.
fs::path aside_dir(const fs::path& ffmpeg_dir) {
  // The new extension gives a sibling name, "ffmpeg" becoming "ffmpeg.previous", so the renames of
  // the swap stay within one parent folder.
  fs::path p = ffmpeg_dir;
  return p.replace_extension("previous");
}

// Both sources in turn; a downloader failure ("modules.*") is logged and the next source tried, any
// other failure (a cancel, the disk) ends the job at once.
AppResult<void> download_archive(JobHandle& job, const FfmpegArchive& archive, const fs::path& dest) {
  const AppError no_address = app_error_new("modules.network", "aucune adresse de téléchargement");
  // Holds the error of the latest source that failed, which is the one returned once the list is
  // used up.
  AppError last = no_address;
  for (const std::optional<std::string>& url : ffmpeg_source_urls(archive)) {
    AppResult<void> got = Ok{};
    if (!url) {
      got = Err{no_address};
    } else {
      const double size = static_cast<double>(archive.size);
      got = download_verified(job, *url, dest, archive.size, archive.sha256, [&](std::uint64_t bytes) {
        // An archive size of 0 reports 0.0 instead of dividing by it.
        job.report_progress(size > 0 ? kDownloadShare * static_cast<double>(bytes) / size : 0.0,
                            "convert.downloading");
      });
    }
    if (got.ok()) return got;
    if (!got.error().code.starts_with("modules.")) return got;
    last = std::move(got).error();
    (void)job.log(LogLevel::Warn, last);
  }
  return Err{std::move(last)};
}

AppResult<void> write_member(ZipReader& zip, const ZipEntryInfo& e, const fs::path& target) {
  // Copies one member to `target` in pieces of 64 KiB. Errors inside the loop break out of it
  // rather than return, so that the descriptor is closed on every path; the entry itself is closed
  // only after a complete write.
  ZV_TRY(zip_lift(zip.open_entry(e)));
  const mode_t mode = target.filename() == "ffmpeg" ? 0755 : 0644;
  // O_NOFOLLOW makes the open fail when the target's name is a link. O_TRUNC lets a later member
  // with the same target replace an earlier one.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Err{apperror_from_errno(errno)};
  std::array<std::uint8_t, 64 * 1024> buf{};
  AppResult<void> written = Ok{};
  for (;;) {
    auto n = zip_lift(zip.read(buf));
    if (!n.ok()) {
      written = Err{std::move(n).error()};
      break;
    }
    if (n.value() == 0) break;
    written = write_all(fd, std::span<const std::uint8_t>(buf.data(), n.value()));
    if (!written.ok()) break;
  }
  // The mode given to open is cut by the umask and ignored for a file that exists: under umask 077
  // the program would get 0700. Setting it again gives exactly 0755 or 0644.
  if (written.ok() && ::fchmod(fd, mode) != 0) written = Err{apperror_from_errno(errno)};
  // Closing can report a write error that came late, so it fails the member too, but never hides
  // an earlier error.
  if (::close(fd) != 0 && written.ok()) written = Err{apperror_from_errno(errno)};
  ZV_TRY(written);
  return zip_lift(zip.close_entry());
}

// The members the studio uses, flat in `staging`. Links are not followed or made: a library is
// taken only as a regular member.
AppResult<void> extract(const fs::path& archive, const fs::path& staging) {
  ZV_TRY_ASSIGN(const UserFile file, user_file_open(archive));
  ZV_TRY_ASSIGN(ZipReader zip, zip_lift(ZipReader::open(file.fd())));
  ZV_TRY_ASSIGN(const std::vector<ZipEntryInfo> entries, zip_lift(zip.entries()));
  for (const ZipEntryInfo& e : entries) {
    const std::string name = zip_name_text(e.name);
    // The target is a view into `name`, which therefore has to outlive its use below.
    const std::string_view target = ffmpeg_member_target(name);
    if (!target.empty() && !zip_entry_is_link(e.external_attributes))
      ZV_TRY(write_member(zip, e, staging / std::string(target)));
  }
  return Ok{};
}

}  // namespace

AppResult<void> ffmpeg_swap_in(const fs::path& staging, const fs::path& ffmpeg_dir) {
  return folder_swap_in(staging, ffmpeg_dir, aside_dir(ffmpeg_dir));
}

namespace {

// Everything up to the swap happens outside the ffmpeg folder, so a failure in any earlier step
// leaves the present installation as it was. Such a failure also returns before the download
// folder is removed.
AppResult<void> install(const ConvertState& state, JobHandle& job) {
  const FfmpegArchive archive_info = ffmpeg_archive();
  // Before any folder is made or source tried: without the digest no source could be trusted.
  if (auto why = ffmpeg_download_unavailable(archive_info)) return Err{std::move(*why)};
  const fs::path download = ffmpeg_download_dir(state.ffmpeg_dir);
  const fs::path staging = ffmpeg_staging_dir(state.ffmpeg_dir);
  std::error_code ec;
  fs::create_directories(download, ec);
  if (ec) return Err{apperror_from_io(ec)};
  const fs::path archive = download / "ffmpeg.zip";
  ZV_TRY(download_archive(job, archive_info, archive));

  job.report_progress(0.92, "convert.extracting");
  // Files left by an interrupted run would otherwise be swapped in along with the new ones.
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return Err{apperror_from_io(ec)};
  ZV_TRY(extract(archive, staging));
  const fs::path exe = staging / "ffmpeg";
  // Extraction skips members it does not want and succeeds even when none matched, so a missing
  // program shows only here.
  if (!regular_file_exists(exe)) return Err{app_error_new("convert.badBuild", "ffmpeg")};
  // The build is probed while still in staging: one that does not answer, or that the licence
  // check refuses, never takes the place of the installed one.
  ZV_TRY_ASSIGN(const std::string text, ffmpeg_version_probe(exe));
  ZV_TRY_ASSIGN(const std::string version, ffmpeg_check_build(text, LicenceCheck::Lgpl));

  FfmpegInfo info{version, now_unix_ms(), 0};
  // Measured before the record is written, so the size covers the extracted files without it.
  info.size_bytes = dir_size_bytes(staging);
  // Written into staging so that the record arrives with the build it describes, in the same
  // rename.
  ZV_TRY(ffmpeg_info_write(staging, info));
  ZV_TRY(ffmpeg_swap_in(staging, state.ffmpeg_dir));
  // The installation is already in place, so a failure to delete the download is ignored and does
  // not fail the job.
  fs::remove_all(download, ec);

  (void)job.log(LogLevel::Info,
                apperror_add_param_str(app_error_new("convert.ffmpegInstalled"), "version", version));
  job.report_progress(1.0, std::nullopt);
  return Ok{};
}

}  // namespace

std::string_view ffmpeg_member_target(std::string_view member) {
  // "top/bin/ffmpeg" gives "ffmpeg", and "top/lib/libx.so.1" gives "libx.so.1". The result is a
  // view into `member` and lives no longer than its text.
  const std::size_t slash = member.find('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view rest = member.substr(slash + 1);
  if (rest == "LICENSE.txt") return rest;
  if (rest == "bin/ffmpeg") return rest.substr(4);
  if (rest.starts_with("lib/")) {
    const std::string_view name = rest.substr(4);
    const bool shared = name.ends_with(".so") || name.find(".so.") != std::string_view::npos;
    // A name with another slash is refused, such as "top/lib/sub/libx.so", so a library always
    // lands directly in the staging folder.
    if (!name.empty() && name.find('/') == std::string_view::npos && shared) return name;
  }
  return {};
}

JobTask convert_ffmpeg_install_job_spec(const ConvertState& state) {
  JobTask task;
  task.kind = kConvertInstallKind;
  task.params = JsonValue::object();
  task.pausable = true;
  task.guard = convert_task_guard();
  // The state is captured by copy, because the body runs after the caller's reference may have
  // ended.
  task.body = [state](JobHandle& job) { return ffmpeg_install_job(state, job); };
  return task;
}

AppResult<void> ffmpeg_install_job(const ConvertState& state, JobHandle& job) {
  // The result is kept until the notifier has run, so listeners hear of the change only once the
  // install has finished or failed.
  AppResult<void> r = install(state, job);
  state.notifier();
  return r;
}

}  // namespace zv
