#include "app/src/ai/uv_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/zip/zip_name.h"
#include "zorvane-base/src/zip/zip_reader.h"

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

// Which entry is uv, as the entries come: the regular "uv" at the top wins, else the regular "<folder>/uv"
// when every entry is in that one folder.
class MemberChoice {
 public:
  // Where the entry's bytes go, or null when they are not wanted.
  std::optional<std::string>* slot(std::string_view path, bool regular) {
    const EntryName name = split_name(path);
    if (name.top.empty()) return nullptr;
    if (!single_top_) {
      single_top_ = name.top;
    } else if (*single_top_ != name.top) {
      many_tops_ = true;
    }
    if (!regular) return nullptr;
    if (name.rest.empty() && name.top == "uv") return &top_member_;
    if (name.rest == "uv") return &nested_member_;
    return nullptr;
  }

  AppResult<std::string> result() && {
    if (top_member_) return std::move(*top_member_);
    if (nested_member_ && !many_tops_) return std::move(*nested_member_);
    return Err{app_error_new("project.invalidArchive", "no uv member in the archive")};
  }

 private:
  std::optional<std::string> top_member_;     // "uv" at the top
  std::optional<std::string> nested_member_;  // "<folder>/uv"
  std::optional<std::string> single_top_;     // the one top-level name, while there is one
  bool many_tops_ = false;
};

// A zip goes through the reader every other zip of the program goes through: members that share bytes,
// or that inflate past their declared size or to another CRC, are refused.
AppResult<std::string> zip_member(ZipReader& zip) {
  ZV_TRY_ASSIGN(const std::vector<ZipEntryInfo> entries, zip_lift(zip.entries()));
  MemberChoice choice;
  for (const ZipEntryInfo& e : entries) {
    const std::string path = zip_name_text(e.name);
    const std::uint32_t type = (e.external_attributes >> 16) & 0170000u;  // 0: no Unix mode stored
    const bool regular = !path.ends_with('/') && (type == 0 || type == 0100000u);
    std::optional<std::string>* slot = choice.slot(path, regular);
    if (slot == nullptr) continue;
    ZV_TRY(zip_lift(zip.open_entry(e)));
    std::string bytes;
    std::uint8_t buf[65536];
    for (;;) {
      ZV_TRY_ASSIGN(const std::size_t n, zip_lift(zip.read(buf)));
      if (n == 0) break;
      bytes.append(reinterpret_cast<const char*>(buf), n);
    }
    ZV_TRY(zip_lift(zip.close_entry()));
    *slot = std::move(bytes);
  }
  return std::move(choice).result();
}

// A gzip-compressed (or plain) tar, through libarchive.
AppResult<std::string> tar_member(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return Err{apperror_from_errno(errno)};
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return Err{app_error_new("io.error", "mémoire insuffisante")};
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_gzip(a.get());
  if (archive_read_open_fd(a.get(), fd, 8192) != ARCHIVE_OK) return Err{archive_failure(a.get())};

  MemberChoice choice;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Err{archive_failure(a.get())};
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) continue;
    std::optional<std::string>* slot = choice.slot(raw, archive_entry_filetype(entry) == AE_IFREG);
    if (slot == nullptr) continue;
    std::string bytes;
    char buf[65536];
    for (;;) {
      const la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n < 0) return Err{archive_failure(a.get())};
      if (n == 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    *slot = std::move(bytes);
  }
  return std::move(choice).result();
}

}  // namespace

AppResult<std::string> uv_archive_member(const fs::path& archive_path) {
  ZV_TRY_ASSIGN(const UserFile file, user_file_open(archive_path));
  // A zip is told by its directory at the end; what has none is read as a tar.
  auto zip = ZipReader::open(file.fd());
  if (zip.ok()) return zip_member(zip.value());
  if (zip.error().io) return Err{apperror_from_zip(zip.error())};
  return tar_member(file.fd());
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
