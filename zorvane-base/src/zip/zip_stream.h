// The file under a zip reader or writer: minizip's I/O callbacks over a descriptor its owner opened (or,
// for a reader, bytes its owner keeps mapped), through one 8 KiB buffer (the library reads and writes headers
// a few bytes at a time; blocks of the buffer's size or more go straight to the file), positioned reads and
// writes so that the library's seeks cost nothing, and the first system error kept for the error report.
// Owned by one thread.
#pragma once

#include <minizip/ioapi.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorvane-base/src/zip/zip_error.h"

namespace zv {

inline constexpr std::size_t kZipStreamBuffer = 8192;

class ZipStream {
 public:
  ZipStream(int fd, bool writing);
  // A reader of bytes that outlive the stream.
  explicit ZipStream(std::span<const std::uint8_t> bytes);
  ZipStream(const ZipStream&) = delete;
  ZipStream& operator=(const ZipStream&) = delete;

  // The callbacks with this stream as their state; the "file name" the library passes is ignored.
  zlib_filefunc64_def functions();

  // Writes out what the buffer holds. False on a failure, kept in error().
  bool flush();
  const std::optional<IoError>& error() const { return error_; }

  // A library result code as the error it stands for: this stream's system error when it had one, a
  // short read of a file that ended too soon as a damaged archive, the other codes by their meaning.
  ZipError zip_error(int code) const;

  // All of `n` bytes at `at`, past the buffer: a source that ends too soon is a damaged archive.
  ZipResult<void> read_exact(std::uint8_t* out, std::size_t n, std::uint64_t at);

 private:
  static voidpf cb_open(voidpf opaque, const void* name, int mode);
  static uLong cb_read(voidpf opaque, voidpf stream, void* buf, uLong size);
  static uLong cb_write(voidpf opaque, voidpf stream, const void* buf, uLong size);
  static ZPOS64_T cb_tell(voidpf opaque, voidpf stream);
  static long cb_seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
  static int cb_close(voidpf opaque, voidpf stream);
  static int cb_error(voidpf opaque, voidpf stream);

  std::size_t read(std::uint8_t* out, std::size_t n);
  // Up to `n` bytes at `at`: 0 at the end, -1 with errno set when the system fails.
  ssize_t read_at(std::uint8_t* out, std::size_t n, std::uint64_t at) const;
  std::size_t write(const std::uint8_t* in, std::size_t n);
  bool pwrite_all(const std::uint8_t* p, std::size_t n, std::uint64_t at);
  void fail(int code);

  int fd_ = -1;
  std::optional<std::span<const std::uint8_t>> bytes_;  // read instead of the descriptor
  bool writing_ = false;
  std::uint64_t pos_ = 0;      // the library's position in the file
  std::uint64_t buf_off_ = 0;  // file offset of buf_[0]
  std::size_t buf_len_ = 0;    // valid (reading) or pending (writing) bytes
  std::vector<std::uint8_t> buf_;
  std::optional<IoError> error_;
};

}  // namespace zv
