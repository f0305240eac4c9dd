// The verified downloader and the small-document fetch that the whole back end shares (module packages
// and the catalog, the ffmpeg archive, the AI runtime and its models). Both run on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/src/core/app_error.h"

namespace zv {
class JobHandle;
}

namespace zv::modules {

// Called at the start of every request with the bytes already in the file, and after every chunk
// written with the new count.
using DownloadProgress = std::function<void(std::uint64_t bytes_in_file)>;

// Downloads `url` into `dest` until it holds exactly `size` bytes whose SHA-256 is `sha256` (64
// lower-case hex digits), resuming from whatever `dest` already holds with "Range" and across requests
// that end early. Follows the job's pause and cancel before each chunk, and its cancel also while the
// server sends nothing. A failure keeps the partial file for the next attempt, except a size or digest
// failure, which removes it. Errors: "modules.network" {detail} (after two retries 2 s apart when no
// byte came), "modules.downloadFailed" {status}, "modules.checksumMismatch", "io.error" {detail},
// "jobs.cancelled", "modules.io" {detail} when the final hash cannot read the file.
AppResult<void> download_verified(JobHandle& job, const std::string& url, const std::filesystem::path& dest,
                                  std::uint64_t size, const std::string& sha256,
                                  const DownloadProgress& progress);

// The most that http_get_bytes holds.
inline constexpr std::uint64_t kSmallDocumentMax = 10 * 1024 * 1024;

// The body of a 200 answer, at most 10 MiB: a longer body is stopped as soon as it passes that. No
// retry. Errors: "modules.network" {detail}, "modules.downloadFailed" {status}.
AppResult<std::string> http_get_bytes(const std::string& url);

}  // namespace zv::modules
