/*
 * Moves bytes in blocks from a source to a sink until a read answers 0. FdSource and FdSink put
 * the two interfaces over descriptors they never close, so whoever opened a descriptor closes it.
 * One loop runs under a job and can stop between blocks; the other sees its output file through
 * from creation to sync, close or removal.
 */
#include "app/src/project/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/user_file.h"

namespace zv {

AppResult<std::size_t> FdSource::read(std::span<std::uint8_t> buf) {
  // A signal can interrupt read() before any byte arrives (EINTR); the read is then tried again,
  // not reported.
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Err{apperror_from_errno(errno)};
  }
}

AppResult<void> FdSink::write(std::span<const std::uint8_t> bytes) {
  return write_all(fd_, bytes);
}

AppResult<void> copy_file_with_progress(ByteSource& source, ByteSink& sink, JobHandle& job,
                                        std::uint64_t& copied, std::uint64_t total) {
  std::vector<std::uint8_t> block(kCopyBlockBytes, 0);
  for (;;) {
    ZV_TRY(job.checkpoint());
    ZV_TRY_ASSIGN(const std::size_t n, source.read(block));
    if (n == 0) return Ok{};
    // A larger count would make the span below run past the block.
    if (n > block.size()) return Err{apperror_from_io(IoError::of_kind(IoErrorKind::InvalidData))};
    ZV_TRY(sink.write(std::span<const std::uint8_t>(block.data(), n)));
    copied += n;
    // With a total of 1048576, the first full block reports 262144 / 1048576 = 0.25.
    job.report_progress(static_cast<double>(copied) / static_cast<double>(total));
  }
}

AppResult<void> copy_file_whole(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A FIFO or device among the files copied must not hold the job thread in open() or read().
  ZV_TRY_ASSIGN(const UserFile source_file, user_file_open(from));
  const int in = source_file.fd();
  struct stat st {};
  if (::fstat(in, &st) != 0) return Err{apperror_from_errno(errno)};
  // Only permission bits are taken over: 0100644 gives 0644, less the umask.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) return Err{apperror_from_errno(errno)};
  // An early return leaves only this lambda, so the close and the removal below still run.
  auto copied = [&]() -> AppResult<void> {
    FdSource source(in);
    FdSink sink(out);
    std::vector<std::uint8_t> block(kCopyBlockBytes);
    for (;;) {
      ZV_TRY_ASSIGN(const std::size_t n, source.read(block));
      if (n == 0) break;
      ZV_TRY(sink.write(std::span<const std::uint8_t>(block.data(), n)));
    }
    if (::fsync(out) != 0) return Err{apperror_from_errno(errno)};
    return Ok{};
  }();
  // A close error is recorded only when the copy had succeeded; otherwise the first error stays.
  if (::close(out) != 0 && copied.ok()) copied = Err{apperror_from_errno(errno)};
  if (!copied.ok()) ::unlink(to.c_str());
  return copied;
}

}  // namespace zv
