/*
 * Puts a file's name and folder in front of the system's words in a write error; write_failure
 * first recasts the error as export.writeFailed, then goes through write_failure_naming.
 */
#include "app/src/core/write_failure.h"

#include "zorvane-base/src/path/path_text.h"

namespace zv {

AppError write_failure_naming(AppError e, const std::filesystem::path& file) {
  if (e.code != "export.writeFailed") return e;
  const std::string& detail = e.params["detail"];
  // "(os error " marks the system's words; a leading "« " marks a detail already named, which
  // keeps a second call from naming it twice.
  if (detail.find("(os error ") == std::string::npos || detail.starts_with("« ")) return e;
  std::string named = "« " + path_text(file.filename()) + " » dans le dossier " +
                      path_text(file.parent_path()) + " : " + detail;
  return apperror_add_param_string(std::move(e), "detail", std::move(named));
}

AppError write_failure(const AppError& failed, const std::filesystem::path& file) {
  const auto detail = failed.params.find("detail");
  return write_failure_naming(
      app_error_new("export.writeFailed", detail == failed.params.end() ? "" : detail->second), file);
}

}  // namespace zv
