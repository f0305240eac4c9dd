/*
 * Writes buffers in full, creates files under unused names and commits finished ones with plain
 * POSIX calls. Both write functions hand a single system call to a shared retry loop, which keeps
 * the count of bytes done. A commit runs in a fixed order, sync, close, rename, so a failed sync
 * or close leaves the final name untouched.
 */
#include "zorvane-audio/src/wav/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "zorvane-base/src/file/file_write.h"

namespace zv::audio::wav {
namespace {

// One loop for both writes: `step` writes what is left from `done` on and answers what ::write does.
template <typename Step>
std::size_t write_loop(std::size_t n, int& error, Step&& step) noexcept {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = step(done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of 0 sets no errno and repeating it could loop forever, so it ends the loop as a
      // full disk.
      error = w < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  return done;
}

}  // namespace

std::size_t write_all(int fd, const void* data, std::size_t n, int& error) noexcept {
  const auto* p = static_cast<const uint8_t*>(data);
  return write_loop(n, error, [&](std::size_t done) { return ::write(fd, p + done, n - done); });
}

std::size_t pwrite_all(int fd, const void* data, std::size_t n, off_t at, int& error) noexcept {
  const auto* p = static_cast<const uint8_t*>(data);
  return write_loop(n, error, [&](std::size_t done) {
    // The offset moves with done, so a short write resumes where it stopped; the descriptor's own
    // position is not used.
    return ::pwrite(fd, p + done, n - done, at + static_cast<off_t>(done));
  });
}

int open_exclusive(const std::function<std::filesystem::path(int attempt)>& name, int attempts, mode_t mode,
                   std::filesystem::path& tried) {
  // Gives the EEXIST answer also when attempts is 0 or less and open is never called.
  errno = EEXIST;
  for (int i = 0; i < attempts; ++i) {
    tried = name(i);
    const int fd = ::open(tried.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // Only a taken name leads to another try; a missing folder or a refused permission ends the
    // search at once.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void folder_sync(const std::filesystem::path& folder) noexcept {
  // A bare file name has an empty parent path, which stands for the current folder.
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

zv::Result<void, IoError> file_commit(int fd, const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  if (::fsync(fd) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return zv::Err{IoError::from_errno(err)};
  }
  if (::close(fd) != 0) return zv::Err{IoError::from_errno(errno)};
  return zv::rename_over_file_io(from, to);
}

}  // namespace zv::audio::wav
