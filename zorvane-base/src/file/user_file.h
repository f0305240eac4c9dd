// Opening a file someone else named (an import's file, a picture, a report or peak file of ours that a
// user may have replaced, a document in a project folder): never blocking on a FIFO or a device, and
// refusing whatever is not a regular file before a byte is read. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/error/io_error.h"

namespace zv {

// An open descriptor for reading, closed with the object.
class UserFile {
 public:
  UserFile() = default;
  UserFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  UserFile(UserFile&& o) noexcept;
  UserFile& operator=(UserFile&& o) noexcept;
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;
  ~UserFile();

  int fd() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Opens with O_NONBLOCK (a FIFO without a writer or a device must not hold the thread), checks with fstat
// that it is a regular file (links followed) and not one of a kernel's views (fd_on_pseudo_file_system),
// then clears O_NONBLOCK for ordinary reads. Failures are
// "io.error" {detail}: the system's text, "pas un fichier ordinaire", or for a path with a NUL byte inside
// (which would silently name a shorter path) "nom de fichier contenant un caractère nul".
AppResult<UserFile> user_file_open(const std::filesystem::path& path);
// The same with the I/O error itself, for callers that tell a missing file from the rest.
zv::Result<UserFile, IoError> user_file_open_io(const std::filesystem::path& path);

// Whether the path's bytes hold a NUL: no system call can name such a file.
bool path_has_nul(const std::filesystem::path& path);
// The text every refusal of such a path gives.
inline constexpr std::string_view kNulInPathText = "nom de fichier contenant un caractère nul";

// Reads the rest of the file, at most `limit` bytes: nothing when there is more (it may have grown since
// it was opened). A read error is "io.error" {detail}.
AppResult<std::optional<std::vector<std::uint8_t>>> user_file_read_all(const UserFile& file,
                                                                       std::uint64_t limit);

// The whole of a small file (a document, a version, a manifest, a catalog, a settings file), opened as
// user_file_open does and read only when it holds at most `limit` bytes: a larger file (a link to a huge
// one, one that grows while it is read) fails with FileTooLarge "fichier de plus de <limit>" (in Mo, Ko
// or octets) before its bytes fill the memory.
zv::Result<std::string, IoError> user_file_read_small(const std::filesystem::path& path, std::uint64_t limit);

// "16 Mo", "64 Ko", "100 octets": a byte count as the French texts give limits.
std::string byte_limit_text(std::uint64_t bytes);

}  // namespace zv
