#include "zorvane-base/src/file/regular_file.h"

#include <sys/stat.h>

namespace zv {

bool regular_file_exists(const std::filesystem::path& p) {
  return regular_file_size(p).has_value();
}

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace zv
