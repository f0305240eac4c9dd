/*
 * Turns a file name too long for its folder into an error carrying the path, the length and the
 * limit; other destinations pass.
 */
#include "app/src/core/destination_name.h"

#include <string>

#include "zorvane-base/src/file/name_limit.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {

AppResult<void> destination_name_fits(const std::filesystem::path& dest) {
  const auto length = name_too_long(dest);
  if (!length) return Ok{};
  AppError e = app_error_new("export.nameTooLong");
  e = apperror_add_param_str(std::move(e), "path", path_text(dest));
  e = apperror_add_param_str(std::move(e), "length", std::to_string(*length));
  // The limit is asked of the folder that would hold the name.
  e = apperror_add_param_str(std::move(e), "max", std::to_string(name_limit(dest.parent_path())));
  return Err{std::move(e)};
}

}  // namespace zv
