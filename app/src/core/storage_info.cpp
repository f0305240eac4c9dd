/*
 * Measures the cache by summing the whole folder and then taking the mark file's size back out,
 * instead of filtering during the sum. The result is narrowed to a signed count and paired with
 * the two folder paths for the JSON object.
 */
#include "app/src/core/storage_info.h"

#include <algorithm>
#include <limits>

#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {

std::optional<std::uint64_t> cache_mark_size(const std::filesystem::path& cache_dir) {
  return regular_file_size(cache_dir / kCacheMarkName, Links::NoFollow);
}

std::vector<WalkedFile> cache_content_files(const std::filesystem::path& cache_dir) {
  std::vector<WalkedFile> files = dir_walk_files(cache_dir);
  const std::filesystem::path mark = cache_dir / kCacheMarkName;
  // Whole paths are compared, so a file of the same name in a sub-folder stays in the list.
  std::erase_if(files, [&](const WalkedFile& f) { return f.path == mark; });
  return files;
}

std::uint64_t cache_content_bytes(const std::filesystem::path& cache_dir) {
  const std::uint64_t all = dir_size_bytes(cache_dir);
  const std::optional<std::uint64_t> mark = cache_mark_size(cache_dir);
  // The sum and the mark are read at different moments, so the mark may have grown in between; min
  // stops the unsigned subtraction from wrapping. With all = 10 and a mark of 12 the result is 0.
  return mark ? all - std::min(all, *mark) : all;
}

StorageInfo storage_info_read(const std::filesystem::path& cache_dir, const std::filesystem::path& data_dir) {
  const std::uint64_t bytes = cache_content_bytes(cache_dir);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return {cache_dir, static_cast<std::int64_t>(bytes > kMax ? kMax : bytes), data_dir};
}

JsonValue storage_info_to_json(const StorageInfo& s) {
  JsonValue o = JsonValue::object();
  o.set("cacheDir", path_text(s.cache_dir));
  o.set("cacheBytes", s.cache_bytes);
  o.set("dataDir", path_text(s.data_dir));
  return o;
}

}  // namespace zv
