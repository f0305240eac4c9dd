// Whole-file reading for the small documents of the package format (manifests, signatures, catalogs).
#pragma once

#include <filesystem>
#include <string>

#include "app/src/core/io_error.h"
#include "zorvane-dsp/src/lib/result.h"

namespace zv::zmod {

zv::Result<std::string, IoError> read_file_bytes(const std::filesystem::path& path);

}  // namespace zv::zmod
