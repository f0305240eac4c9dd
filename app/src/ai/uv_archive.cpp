#include "app/src/ai/uv_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/file/file_write.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive gives the system's errno for a failed read and EINVAL, EILSEQ or -1 for a malformed
// archive (its format marker is not in its public header).
AppError archive_failure(archive* a) {
  const int e = archive_errno(a);
  const char* text = archive_error_string(a);
  const std::string detail = text ? text : "archive illisible";
  switch (e) {
    case EIO:
    case EACCES:
    case EPERM:
    case ENOENT:
    case EISDIR:
    case ENXIO:
    case EBADF:
    case ENOMEM:
      return app_error_new("io.error", detail);
    default:
      return app_error_new("project.invalidArchive", detail);
  }
}

// The entry's path without a leading "./", split at its first "/".
struct EntryName {
  std::string top;
  std::string rest;  // empty for a top-level entry (a folder's trailing "/" gives empty too)
};

EntryName split_name(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return {std::string(path), ""};
  return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

}  // namespace

AppResult<std::string> uv_archive_member(const fs::path& archive_path) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return Err{app_error_new("io.error", "mémoire insuffisante")};
  archive_read_support_format_zip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_gzip(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 8192) != ARCHIVE_OK) {
    // A file that opens but does not read as an archive is the archive's fault, not the disk's.
    std::error_code ec;
    if (!fs::is_regular_file(archive_path, ec))
      return Err{app_error_new("io.error", ec ? ec.message() : "ce n'est pas un fichier")};
    return Err{archive_failure(a.get())};
  }

  std::optional<std::string> top_member;     // "uv" at the top
  std::optional<std::string> nested_member;  // "<folder>/uv"
  std::optional<std::string> single_top;     // the one top-level name, while there is one
  bool many_tops = false;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Err{archive_failure(a.get())};
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) continue;
    const EntryName name = split_name(raw);
    if (name.top.empty()) continue;
    if (!single_top) {
      single_top = name.top;
    } else if (*single_top != name.top) {
      many_tops = true;
    }
    const bool regular = archive_entry_filetype(entry) == AE_IFREG;
    const bool wanted = regular && ((name.rest.empty() && name.top == "uv") || name.rest == "uv");
    if (!wanted) continue;
    std::string bytes;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0)
      bytes.reserve(static_cast<std::size_t>(archive_entry_size(entry)));
    char buf[65536];
    for (;;) {
      const la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n < 0) return Err{archive_failure(a.get())};
      if (n == 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    (name.rest.empty() ? top_member : nested_member) = std::move(bytes);
  }
  if (top_member) return std::move(*top_member);
  if (nested_member && !many_tops) return std::move(*nested_member);
  return Err{app_error_new("project.invalidArchive", "no uv member in the archive")};
}

AppResult<void> uv_extract(const fs::path& archive_path, const fs::path& runtime_dir) {
  ZV_TRY_ASSIGN(std::string bytes, uv_archive_member(archive_path));
  const fs::path folder = runtime_dir / "uv";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err{apperror_from_io(ec)};
  const fs::path target = folder / "uv";
  ZV_TRY(file_write_atomic(target, bytes));
  if (::chmod(target.c_str(), 0755) != 0) return Err{apperror_from_errno(errno)};
  return Ok{};
}

}  // namespace zv
