#include "app/src/core/storage_info.h"

#include <limits>

#include "app/src/core/dir_walk.h"
#include "app/src/core/path_text.h"

namespace zv {

StorageInfo storage_info_read(const std::filesystem::path& cache_dir, const std::filesystem::path& data_dir) {
  const std::uint64_t bytes = dir_size_bytes(cache_dir);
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
