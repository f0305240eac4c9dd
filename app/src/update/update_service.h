// The update service over HTTP: the check of the endpoint's manifest and the package download with its
// signature check. Both block the calling thread (a job's or a command's) for their whole exchange.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/src/update/package_file.h"
#include "app/src/update/release_manifest.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv::update {

// The configured minisign public key (a build setting), base64 of its public-key file.
const std::string& update_public_key();

// "update.failed" {detail}.
AppError update_failed(std::string detail);

// The endpoint with its placeholders replaced: each first in its percent-encoded form, then plain.
std::string update_expand_endpoint(const std::string& endpoint, const std::string& current);

// Read about once a second while a request runs, also while the server sends nothing: true stops it
// with "jobs.cancelled" (the job it runs for was cancelled).
using CancelCheck = std::function<bool()>;

// None without an endpoint (no network access then) or without a newer release; "update.failed"
// {detail} for a URL that does not parse, no answer, a status outside 2xx or a manifest that does not fit;
// "jobs.cancelled" once `cancelled` says so.
AppResult<std::optional<Release>> update_find_release(const std::string& current,
                                                      const CancelCheck& cancelled = nullptr);

// Called for every chunk received: its length and the announced total, when there is one.
using DownloadProgress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

// The most a package may weigh: more is refused as it arrives, before it fills the disk.
inline constexpr std::uint64_t kUpdatePackageLimit = 1ull << 30;

// The whole package, written to a file of `folder` and hashed as it arrives (PackageFile), once its
// signature verifies with the configured key and names the release's version. "update.failed" {detail}
// otherwise, "jobs.cancelled" once `cancelled` says so; nothing of a failed download stays.
AppResult<std::unique_ptr<PackageFile>> update_download_package(const Release& release,
                                                                const std::filesystem::path& folder,
                                                                const DownloadProgress& progress,
                                                                const CancelCheck& cancelled = nullptr);

}  // namespace zv::update
