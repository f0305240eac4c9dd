#include "app/src/project/project_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/src/core/file_write.h"
#include "app/src/core/json_parse.h"
#include "app/src/project/document_json.h"
#include "app/src/project/file_names.h"

namespace zv {

zv::Result<std::string, IoError> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{IoError::from_errno(errno)};
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return Err{IoError::from_errno(e)};
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

AppResult<Document> project_read_document_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes.ok()) {
    if (bytes.error().kind == IoErrorKind::NotFound) {
      return Err{apperror_add_param_path(app_error_new("project.notFound"), "path", path)};
    }
    return Err{apperror_from_io(bytes.error())};
  }
  auto value = json_parse(bytes.value());
  if (!value.ok()) return Err{app_error_new("project.invalid").with("detail", value.error().text())};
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
  if (!doc.ok() || !doc->origin || *doc->origin != key) return std::nullopt;
  return std::pair{folder, doc->createdAt};
}

AppResult<void> project_write_document_file(const std::filesystem::path& path, const Document& doc) {
  ZV_TRY(project_validate_document(doc));
  return file_write_atomic(path, document_serialize_pretty(doc), kTempSuffix);
}

AppResult<std::filesystem::path> project_create_folder(const std::filesystem::path& projects_dir,
                                                       const std::string& name) {
  std::error_code ec;
  std::filesystem::create_directories(projects_dir, ec);
  if (ec) return Err{apperror_from_io(ec)};
  // Another writer may take the free name between the look and the creation: look again.
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path folder = unique_child_path(projects_dir, name);
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    if (errno != EEXIST || attempt >= 100) return Err{apperror_from_errno(errno)};
  }
}

AppResult<void> remove_file_if_exists(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Ok{};
  return Err{apperror_from_errno(errno)};
}

}  // namespace zv
