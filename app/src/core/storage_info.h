// Where the cache and the data root are and how much the cache holds, for the settings page.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/src/core/dir_walk.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

// The file that makes a folder the program's cache. It is the cache's own, not something it holds: never
// counted, trimmed or cleared.
inline constexpr const char* kCacheMarkName = ".zorvane-cache";

// The sub-folders the program makes in its cache: the library's waveform peaks and the window's web view.
// The view may write its own before anything else of the start has run, so a cache folder that holds
// nothing but these is the program's even without its mark.
inline constexpr std::string_view kCachePeaksFolder = "peaks";
inline constexpr std::string_view kCacheViewFolder = "webview";
inline constexpr std::array<std::string_view, 2> kCacheOwnFolders = {kCachePeaksFolder, kCacheViewFolder};

// The size of the folder's mark: a regular file under that name, never a link (the walk that counts the
// cache leaves links out, and a link would mark whatever folder someone pointed it from). Nothing when
// the folder has no mark.
std::optional<std::uint64_t> cache_mark_size(const std::filesystem::path& cache_dir);

// What the cache holds: every regular file under the folder but its own mark. Never fails.
std::vector<WalkedFile> cache_content_files(const std::filesystem::path& cache_dir);
// The sum of the sizes of cache_content_files(cache_dir), at the cost of a du.
std::uint64_t cache_content_bytes(const std::filesystem::path& cache_dir);

struct StorageInfo {
  std::filesystem::path cache_dir;
  std::int64_t cache_bytes = 0;
  std::filesystem::path data_dir;
};

// Walks the whole cache on every call and counts its contents (links are neither followed nor counted,
// unreadable folders are skipped, a missing cache counts 0). Never fails.
StorageInfo storage_info_read(const std::filesystem::path& cache_dir, const std::filesystem::path& data_dir);

// {cacheDir, cacheBytes, dataDir}, paths as text with ill-formed bytes replaced.
JsonValue storage_info_to_json(const StorageInfo& s);

}  // namespace zv
