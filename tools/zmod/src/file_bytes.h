// Whole-file reading for the small documents of the package format (manifests, signatures, catalogs).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/result/result.h"

namespace zv::zmod {

zv::Result<std::string, IoError> read_file_bytes(const std::filesystem::path& path);

// The most an installed manifest, a signature or a stored catalog may weigh when the program reads it
// back: far above any real one.
inline constexpr std::uint64_t kStoredDocumentMaxBytes = std::uint64_t{16} << 20;

// One of those documents, from a folder a user can reach: a regular file of at most
// kStoredDocumentMaxBytes, opened without waiting on a FIFO or a device.
zv::Result<std::string, IoError> read_stored_document(const std::filesystem::path& path);

}  // namespace zv::zmod
