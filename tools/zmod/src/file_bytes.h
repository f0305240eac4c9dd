// Whole-file reading for the small documents of the package format (manifests, signatures, catalogs,
// keys), from folders a user can reach.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/result/result.h"

namespace zv::zmod {

// The most one of those documents may weigh when it is read (an installed manifest, a signature, a stored
// catalog, or what the tool signs and checks): far above any real one.
inline constexpr std::uint64_t kStoredDocumentMaxBytes = std::uint64_t{16} << 20;

// One of those documents: a regular file of at most kStoredDocumentMaxBytes (FileTooLarge beyond),
// opened without waiting on a FIFO or a device.
zv::Result<std::string, IoError> read_stored_document(const std::filesystem::path& path);

}  // namespace zv::zmod
