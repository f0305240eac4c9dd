// Where the cache and the data root are and how much the cache holds, for the settings page.
#pragma once

#include <cstdint>
#include <filesystem>

#include "app/src/core/json_value.h"

namespace zv {

struct StorageInfo {
  std::filesystem::path cache_dir;
  std::int64_t cache_bytes = 0;
  std::filesystem::path data_dir;
};

// Walks the whole cache on every call (links are neither followed nor counted, unreadable folders are
// skipped, a missing cache counts 0). Never fails.
StorageInfo storage_info_read(const std::filesystem::path& cache_dir, const std::filesystem::path& data_dir);

// {cacheDir, cacheBytes, dataDir}, paths as text with ill-formed bytes replaced.
JsonValue storage_info_to_json(const StorageInfo& s);

}  // namespace zv
