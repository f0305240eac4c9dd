// The verified downloader and the small-document fetch that the whole back end shares (module packages
// and the catalog, the ffmpeg archive, the AI runtime and its models). Both run on the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobHandle;

// Called at the start of every request with the bytes already in the file, and after every chunk
// written with the new count.
using DownloadProgress = std::function<void(std::uint64_t bytes_in_file)>;

// A digest the downloader can check the bytes against: 64 lower-case hexadecimal digits, not all zeros
// (the placeholder a build carries where the published value could not be had).
bool download_digest_published(std::string_view sha256);

// What a download this build cannot make answers, before anything is requested or written: without the
// published digest the bytes could not be checked, and unchecked bytes are never fetched.
// "modules.noDigest".
AppError download_no_digest();

// Downloads `url` into `dest` until it holds exactly `size` bytes whose SHA-256 is `sha256` (64
// lower-case hex digits), resuming from whatever `dest` already holds with "Range" and across requests
// that end early. Follows the job's pause and cancel before each chunk, and its cancel also while the
// server sends nothing. A failure keeps the partial file for the next attempt, except a size or digest
// failure, which removes it. Errors: "modules.network" {detail} (after two retries 2 s apart when no
// byte came), "modules.downloadFailed" {status}, "modules.checksumMismatch", "io.error" {detail},
// "jobs.cancelled", "modules.io" {detail} when the final hash cannot read the file; "modules.noDigest"
// for a digest that is not published, before `dest` is looked at.
AppResult<void> download_verified(JobHandle& job, const std::string& url, const std::filesystem::path& dest,
                                  std::uint64_t size, const std::string& sha256,
                                  const DownloadProgress& progress);

// A file of a set the verified downloader puts in place (the weights of a model).
struct VerifiedFile {
  std::filesystem::path target;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
};

// Puts each file in place that is not there yet (a regular file of its size counts as there): fetched
// with download_verified into "<target>.part", which is renamed onto the target once it is verified, so
// that a target is only ever complete. Progress is the bytes of all the files together, with `step`. The
// first failure ends it (the files already in place stay, a partial ".part" stays for the next attempt);
// the errors are download_verified's and "io.error" {detail} for the rename. The folder must exist.
AppResult<void> download_verified_files(JobHandle& job, std::span<const VerifiedFile> files,
                                        const std::string& step);

// The most that http_get_bytes holds.
inline constexpr std::uint64_t kSmallDocumentMax = 10 * 1024 * 1024;

// The body of a 200 answer, at most 10 MiB: a longer body is stopped as soon as it passes that. No
// retry. Errors: "modules.network" {detail}, "modules.downloadFailed" {status}.
AppResult<std::string> http_get_bytes(const std::string& url);

}  // namespace zv
