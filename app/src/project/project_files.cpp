/*
 * Reads, writes and removes the files of a project folder, turning I/O failures into application
 * error codes. Reading goes from bytes to JSON to a Document, and the two readers that answer an
 * optional sit on top and drop the error. Writing runs the other way: validation, then the size
 * limit, then an atomic replacement.
 */
#include "app/src/project/project_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/src/project/document_json.h"
#include "app/src/project/file_names.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/json/json_parse.h"

namespace zv {

zv::Result<std::string, IoError> project_read_file_bytes(const std::filesystem::path& path) {
  return user_file_read_small(path, kDocumentMaxBytes);
}

AppResult<Document> project_read_document_file(const std::filesystem::path& path) {
  auto bytes = project_read_file_bytes(path);
  if (!bytes.ok()) {
    if (bytes.error().kind == IoErrorKind::NotFound) {
      return Err{apperror_add_param_path(app_error_new("project.notFound"), "path", path)};
    }
    // An oversized file counts as a bad document, not as an I/O failure, so it shares its code
    // with one that does not parse.
    if (bytes.error().kind == IoErrorKind::FileTooLarge)
      return Err{app_error_new("project.invalid", bytes.error().text())};
    return Err{apperror_from_io(bytes.error())};
  }
  auto value = json_parse(bytes.value());
  if (!value.ok()) return Err{app_error_new("project.invalid", value.error().text())};
  return document_from_json(value.value());
}

AppResult<Document> project_read_in_dir(const std::filesystem::path& folder) {
  return project_read_document_file(folder / kProjectFile);
}

std::optional<std::pair<std::filesystem::path, Document>> project_read_json_b(
    const std::filesystem::path& folder) {
  auto doc = project_read_in_dir(folder);
  if (!doc.ok()) return std::nullopt;
  return std::pair{folder, std::move(doc).value()};
}

std::optional<std::pair<std::filesystem::path, std::int64_t>> project_read_json_a(
    const std::filesystem::path& folder, const std::string& key) {
  auto doc = project_read_in_dir(folder);
  // The origin is tested for presence before it is dereferenced, so a document without one matches
  // no key.
  if (!doc.ok() || !doc->origin || *doc->origin != key) return std::nullopt;
  return std::pair{folder, doc->createdAt};
}

AppResult<void> project_write_document_text(const std::filesystem::path& path, std::string_view text) {
  // The limit itself passes: 16 << 20 is 16777216 bytes, and one byte more is refused before the
  // file on disk is touched.
  if (text.size() > kDocumentMaxBytes)
    return Err{app_error_new("project.invalid", "fichier de plus de " + byte_limit_text(kDocumentMaxBytes))};
  return file_write_atomic(path, text, kTempSuffix);
}

AppResult<void> project_write_document_file(const std::filesystem::path& path, const Document& doc) {
  ZV_TRY(project_validate_document(doc));
  return project_write_document_text(path, document_serialize_pretty(doc));
}

AppResult<std::filesystem::path> project_create_folder(const std::filesystem::path& projects_dir,
                                                       const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(projects_dir, ec);
  if (ec) return Err{apperror_from_io(ec)};
  // Another writer may take the free name between the look and the creation: look again.
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path folder = unique_child_path(projects_dir, name);
    // mkdir fails with EEXIST on an existing folder, where create_directory would report no error,
    // so success proves that this call made the folder.
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    // Attempts count from 0, so the 101st collision in a row gives up; any other errno ends the
    // loop at once.
    if (errno != EEXIST || attempt >= 100) return Err{apperror_from_errno(errno)};
  }
}

AppResult<void> remove_file_if_exists(const std::filesystem::path& path) {
  // errno is looked at only after unlink has failed, since a success leaves it unspecified.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Ok{};
  return Err{apperror_from_errno(errno)};
}

}  // namespace zv
