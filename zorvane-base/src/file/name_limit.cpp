/*
 * Checks a name's byte length against the limit of the folder meant to hold it.
 */
#include "zorvane-base/src/file/name_limit.h"

#include <unistd.h>
#include <climits>

namespace zv {

std::size_t name_limit(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 for an error and for no limit alike.
  return limit > 0 ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(NAME_MAX);
}

std::optional<std::size_t> name_too_long(const std::filesystem::path& target) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t length = name.native().size();
  if (length <= name_limit(target.parent_path())) return std::nullopt;
  return length;
}

}  // namespace zv
