#include "zorvane-base/src/file/fd_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "zorvane-base/src/file/file_write.h"

namespace zv {
namespace {

// The unit of a copy: one system call, and one part sent to the disk while the next is copied.
constexpr std::size_t kPart = std::size_t{8} << 20;

// Up to `limit` bytes through a buffer of the program's own; 0 at the end of `in`.
AppResult<std::size_t> copy_through_buffer(int in, int out, std::size_t limit) {
  std::uint8_t buf[8192];
  std::size_t done = 0;
  while (done < limit) {
    const ssize_t n = ::read(in, buf, std::min(sizeof buf, limit - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{apperror_from_errno(errno)};
    }
    if (n == 0) break;
    ZV_TRY(write_all(out, std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n))));
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Up to `limit` bytes in the kernel, falling back to the buffer for good once the kernel refuses the pair.
AppResult<std::size_t> copy_part(int in, int out, std::size_t limit, bool& kernel) {
  while (kernel) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, limit, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    // Files the kernel will not copy between (other file systems on older kernels, special files, file
    // systems without the call): nothing was copied by this call, the offsets stand.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
      return Err{apperror_from_errno(errno)};
    kernel = false;
  }
  return copy_through_buffer(in, out, limit);
}

}  // namespace

AppResult<std::uint64_t> fd_copy_to_end(int in, int out, CopySync sync) {
  const off_t start = ::lseek(out, 0, SEEK_CUR);
  bool kernel = true;
  std::uint64_t copied = 0;
  for (;;) {
    ZV_TRY_ASSIGN(const std::size_t n, copy_part(in, out, kPart, kernel));
    if (n == 0) break;
    if (sync == CopySync::ToDisk && start >= 0) {
      // Starts the write of this part and waits for the one before it, so that the disk works while the
      // next part is copied and the dirty pages stay few. Failures show in the fsync below.
      const off_t at = start + static_cast<off_t>(copied);
      ::sync_file_range(out, at, static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
      if (copied > 0)
        ::sync_file_range(out, at - static_cast<off_t>(kPart), static_cast<off_t>(kPart),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    }
    copied += n;
  }
  if (sync == CopySync::ToDisk && ::fsync(out) != 0) return Err{apperror_from_errno(errno)};
  return copied;
}

}  // namespace zv
