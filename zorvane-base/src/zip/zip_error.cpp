/*
 * An I/O error wins over the archive message, which is then dropped.
 */
#include "zorvane-base/src/zip/zip_error.h"

namespace zv {

AppError apperror_from_zip(const ZipError& e) {
  if (e.io) return apperror_from_io(*e.io);
  return apperror_add_param_str(app_error_new("project.invalidArchive"), "detail", e.message);
}

}  // namespace zv
