/*
 * Fetches over HTTP, either into a file checked by size and SHA-256 or into memory for small
 * documents. download_verified takes the bytes already on disk as its starting count and sends
 * requests until the count reaches the size, then hands the file to verify. Each request gets a
 * fresh FileSink that shares the count by reference, so the loop can tell whether a failed request
 * still brought bytes. download_verified_files runs this for each file not yet in place, under a
 * ".part" name that is renamed after the check.
 */
#include "app/src/download/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "app/src/download/http_client.h"
#include "app/src/download/package_error.h"
#include "app/src/jobs/job_handle.h"
#include "tools/zmod/src/error.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/hash/sha256.h"

namespace zv {
namespace {

constexpr auto kRetryWait = std::chrono::seconds(2);
constexpr int kFailuresInARow = 3;

AppError checksum_mismatch() {
  return app_error_new("modules.checksumMismatch");
}

AppError download_failed(long status) {
  return apperror_add_param_i64(app_error_new("modules.downloadFailed"), "status", status);
}

// The destination file of one request: opened once the status is known, appended to chunk by chunk.
class FileSink final : public HttpReceiver {
 public:
  FileSink(const std::filesystem::path& dest, std::uint64_t size, std::uint64_t& current, bool ranged,
           const DownloadProgress& progress)
      : dest_(dest), size_(size), current_(current), ranged_(ranged), progress_(progress) {}
  ~FileSink() override { close(); }

  AppResult<void> on_status(long status) override {
    int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW;
    // A 200 to a ranged request means the server sends everything, so appending would repeat the
    // start of the file; a 206 is taken only when a range was asked for.
    if (status == 200) {
      current_ = 0;  // the whole file again
      flags |= O_CREAT | O_TRUNC;
    } else if (status == 206 && ranged_) {
      flags |= O_APPEND;  // not created: a file removed meanwhile is an error, not a fresh start
    } else {
      return Err{download_failed(status)};
    }
    fd_ = ::open(dest_.c_str(), flags, 0644);
    if (fd_ < 0) return Err{apperror_from_errno(errno)};
    return Ok{};
  }

  AppResult<void> on_chunk(std::span<const std::uint8_t> bytes) override {
    // Checked before the write, so no chunk takes the file past size: with 1000 expected and 990
    // held, a chunk of 20 removes the file and ends the download, since a mismatch is not retried.
    if (current_ + bytes.size() > size_) {
      close();
      (void)::unlink(dest_.c_str());
      return Err{checksum_mismatch()};
    }
    ZV_TRY(write_all(fd_, bytes));
    current_ += bytes.size();
    if (progress_) progress_(current_);
    return Ok{};
  }

  // The end of a body: the bytes are on disk before the next request counts them.
  AppResult<void> finish() {
    if (fd_ < 0) return Ok{};
    AppResult<void> r = Ok{};
    if (::fsync(fd_) != 0) r = Err{apperror_from_errno(errno)};
    if (::close(fd_) != 0 && r.ok()) r = Err{apperror_from_errno(errno)};
    // Keeps the destructor from closing the descriptor a second time, even when close failed.
    fd_ = -1;
    return r;
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  const std::filesystem::path& dest_;
  const std::uint64_t size_;
  std::uint64_t& current_;
  const bool ranged_;
  const DownloadProgress& progress_;
  int fd_ = -1;
};

AppResult<void> verify(const std::filesystem::path& dest, std::uint64_t size, const std::string& sha256) {
  ZV_TRY_ASSIGN(const UserFile file, user_file_open(dest));
  // A failure to read is the package format's "io", as a failure of the final hash always was.
  auto hashed = sha256_user_file(file, nullptr);
  if (!hashed.ok()) return Err{modules_error_from_package(zmod::zmod_error_from_app_io(hashed.error()))};
  // Both must match; otherwise the file goes, or the next attempt would find it full and fail the
  // same check again.
  if (file.size() == size && hashed.value() == sha256) return Ok{};
  (void)::unlink(dest.c_str());
  return Err{checksum_mismatch()};
}

bool is_network(const AppError& e) {
  return e.code == "modules.network";
}

// The wait between two requests that brought nothing; a cancel ends it early.
AppResult<void> retry_wait(JobHandle& job) {
  const auto end = std::chrono::steady_clock::now() + kRetryWait;
  while (std::chrono::steady_clock::now() < end) {
    if (job.cancelled()) return Err{app_error_new("jobs.cancelled")};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Ok{};
}

}  // namespace

bool download_digest_published(std::string_view sha256) {
  return sha256_text_valid(sha256) && sha256.find_first_not_of('0') != std::string_view::npos;
}

AppError download_no_digest() {
  return app_error_new("modules.noDigest");
}

AppResult<void> download_verified(JobHandle& job, const std::string& url, const std::filesystem::path& dest,
                                  std::uint64_t size, const std::string& sha256,
                                  const DownloadProgress& progress) {
  if (!download_digest_published(sha256)) return Err{download_no_digest()};
  std::uint64_t current = 0;
  struct stat st {};
  if (::stat(dest.c_str(), &st) == 0) {
    // A file of exactly size bytes goes straight to verify without a request; a longer one cannot
    // be a partial download and is removed.
    if (static_cast<std::uint64_t>(st.st_size) <= size) {
      current = static_cast<std::uint64_t>(st.st_size);
    } else if (::unlink(dest.c_str()) != 0) {
      return Err{apperror_from_errno(errno)};
    }
  }

  int failures = 0;
  for (;;) {
    if (current >= size) return verify(dest, size, sha256);
    const std::uint64_t start = current;
    if (progress) progress(current);

    HttpGet get;
    get.url = url;
    if (current > 0) get.range_from = current;
    get.checkpoint = [&job] { return job.checkpoint(); };
    get.cancelled = [&job] { return job.cancelled(); };
    FileSink sink(dest, size, current, current > 0, progress);
    AppResult<void> r = http_get(get, sink);
    if (r.ok()) r = sink.finish();

    if (!r.ok()) {
      // current falls below start only when a 200 restarted the file: with start at 600, a restart
      // that breaks off at 400 is returned, not resumed in this call.
      if (!is_network(r.error()) || current < start) return r;
      if (current > start) {
        failures = 0;
        continue;
      }
      // With a limit of 3, the first and second failures in a row wait 2 s each and the third is
      // returned.
      if (++failures >= kFailuresInARow) return r;
      ZV_TRY(retry_wait(job));
      continue;
    }
    failures = 0;
    // A request that succeeds without bringing a byte would otherwise be repeated for ever, as it
    // does not count as a failure.
    if (current == start) return Err{modules_network_error("réponse vide")};
  }
}

namespace {

class MemorySink final : public HttpReceiver {
 public:
  AppResult<void> on_status(long status) override {
    if (status != 200) return Err{download_failed(status)};
    return Ok{};
  }
  AppResult<void> on_chunk(std::span<const std::uint8_t> bytes) override {
    // Tested before appending: 10485760 bytes in all still pass, and the body held does not exceed
    // that.
    if (body.size() + bytes.size() > kSmallDocumentMax)
      return Err{modules_network_error("réponse de plus de " + byte_limit_text(kSmallDocumentMax))};
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return Ok{};
  }
  std::string body;
};

}  // namespace

AppResult<std::string> http_get_bytes(const std::string& url) {
  HttpGet get;
  get.url = url;
  MemorySink sink;
  ZV_TRY(http_get(get, sink));
  return std::move(sink.body);
}

AppResult<void> download_verified_files(JobHandle& job, std::span<const VerifiedFile> files,
                                        const std::string& step) {
  std::uint64_t total = 0;
  for (const VerifiedFile& f : files) total += f.size;
  std::uint64_t done = 0;
  for (const VerifiedFile& f : files) {
    if (regular_file_size(f.target) != f.size) {
      std::filesystem::path part = f.target;
      // Appended to the full name, so model.bin becomes model.bin.part in the same folder.
      part += ".part";
      ZV_TRY(download_verified(
          job, f.url, part, f.size, f.sha256, [&job, &step, done, total](std::uint64_t bytes) {
            // done is captured by value as it stands before this file: with files of 100 and 300
            // bytes, 150 bytes into the second gives (100 + 150) / 400 = 0.625.
            job.report_progress(static_cast<double>(done + bytes) / static_cast<double>(total), step);
          }));
      ZV_TRY(rename_over_file(part, f.target));
    }
    // Files found in place count too, so the next file's share starts after them.
    done += f.size;
  }
  return Ok{};
}

}  // namespace zv
