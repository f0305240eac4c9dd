#include "app/src/core/storage_info.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "zorvane-base/src/path/path_text.h"

namespace zv {

std::vector<WalkedFile> cache_content_files(const std::filesystem::path& cache_dir) {
  std::vector<WalkedFile> files = dir_walk_files(cache_dir);
  const std::filesystem::path mark = cache_dir / kCacheMarkName;
  std::erase_if(files, [&](const WalkedFile& f) { return f.path == mark; });
  return files;
}

std::uint64_t cache_content_bytes(const std::filesystem::path& cache_dir) {
  const std::uint64_t all = dir_size_bytes(cache_dir);
  // The walk counts regular files only, links left out: the mark is taken off on the same terms.
  struct stat st {};
  if (::lstat((cache_dir / kCacheMarkName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return all;
  return all - std::min(all, static_cast<std::uint64_t>(st.st_size));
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
