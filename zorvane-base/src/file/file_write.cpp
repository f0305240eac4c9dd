// Whole writes, folder syncs and atomic replacement of files.
#include "zorvane-base/src/file/file_write.h"

#include "zorvane-base/src/file/atomic_file.h"
#include "zorvane-base/src/file/place_new.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace zv {
namespace {

// The longest file name (one path component, in bytes) the usual file systems of Linux take.
constexpr std::size_t kNameMax = 255;

// Hands `send(p, left)` what is left until all of it is written; a signal or a short write only
// continues the loop.
template <typename Send>
AppResult<void> write_through(std::span<const std::uint8_t> bytes, Send&& send) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = send(p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{apperror_from_errno(errno)};
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return Ok{};
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

AppResult<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  return write_through(bytes, [fd](const std::uint8_t* p, std::size_t n) { return ::write(fd, p, n); });
}

AppResult<void> send_all(int fd, std::string_view bytes) {
  return write_through(as_bytes(bytes),
                       [fd](const std::uint8_t* p, std::size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

AppResult<void> write_all(int fd, std::string_view bytes) {
  return write_all(fd, as_bytes(bytes));
}

void folder_sync(const std::filesystem::path& folder) {
  const std::filesystem::path f = folder.empty() ? std::filesystem::path(".") : folder;
  const int fd = ::open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::filesystem::path unique_temporary_path(const std::filesystem::path& target, std::string_view suffix) {
  static std::atomic<std::uint64_t> counter{0};
  std::uint32_t word = 0;
  if (::getrandom(&word, sizeof word, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof word)) {
    word = static_cast<std::uint32_t>(counter.load() * 2654435761u);
  }
  std::string tail = ".";
  tail += std::to_string(::getpid());
  tail += '-';
  tail += std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
  tail += '-';
  tail += std::to_string(word & 0xffffffu);
  tail += suffix;
  return sibling_with_tail(target, tail);
}

std::filesystem::path sibling_with_tail(const std::filesystem::path& target, std::string_view tail) {
  // The tail must fit in a name the file system takes, whatever room the target's own name leaves: that
  // name is shortened, never at a byte inside a UTF-8 sequence.
  std::string name = target.filename().string();
  if (name.size() + tail.size() > kNameMax && tail.size() < kNameMax) {
    std::size_t keep = kNameMax - tail.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  name += tail;
  return target.parent_path() / name;
}

AppResult<TemporaryFile> temporary_file_create(const std::filesystem::path& target, std::string_view suffix,
                                               mode_t mode, const TemporaryNote& note) {
  // A name taken by a concurrent writer (or left by a killed one, or planted) is skipped, never reused.
  for (int attempt = 0; attempt < 16; ++attempt) {
    TemporaryFile tmp;
    tmp.path = unique_temporary_path(target, suffix);
    if (note) note(tmp.path);
    tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (tmp.fd >= 0) return tmp;
    if (errno != EEXIST) return Err{apperror_from_errno(errno)};
  }
  return Err{apperror_from_errno(EEXIST)};
}

void remove_leftover_temporaries(const std::filesystem::path& folder, std::string_view suffix) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
    const std::filesystem::path p = folder / std::string(name);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    abandoned_claim_remove(p);
    (void)::unlink(p.c_str());
  }
  ::closedir(d);
}

namespace {

zv::Result<void, IoError> replaceable_io(const std::filesystem::path& target) {
  // "x.txt/" (or "x/.") can only ever name a folder: a file is never renamed there.
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..")
    return Err{IoError::with_message(IoErrorKind::InvalidInput,
                                     "« " + target.string() + " » ne nomme pas un fichier")};
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok{};
    return Err{IoError::from_errno(errno)};
  }
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return Ok{};
  return Err{IoError::with_message(IoErrorKind::InvalidInput,
                                   "« " + target.filename().string() + " » n'est pas un fichier ordinaire")};
}

}  // namespace

AppResult<void> replaceable_destination(const std::filesystem::path& target) {
  auto r = replaceable_io(target);
  if (!r.ok()) return Err{apperror_from_io(r.error())};
  return Ok{};
}

zv::Result<void, IoError> rename_over_file_io(const std::filesystem::path& from,
                                              const std::filesystem::path& target) {
  // Checked by name just before the rename: a node put there in between is as far out of reach as a
  // name changed after it.
  ZV_TRY(replaceable_io(target));
  if (::rename(from.c_str(), target.c_str()) != 0) return Err{IoError::from_errno(errno)};
  folder_sync(target.parent_path());
  return Ok{};
}

AppResult<void> rename_over_file(const std::filesystem::path& from, const std::filesystem::path& target) {
  auto r = rename_over_file_io(from, target);
  if (!r.ok()) return Err{apperror_from_io(r.error())};
  return Ok{};
}

AppResult<void> file_write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                  std::string_view suffix) {
  ZV_TRY_ASSIGN(AtomicFile file, AtomicFile::create(target, suffix));
  file.keep_target_mode();
  ZV_TRY(file.write(bytes));
  return file.commit();
}

AppResult<void> file_write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                  std::string_view suffix) {
  return file_write_atomic(target, as_bytes(bytes), suffix);
}

}  // namespace zv
