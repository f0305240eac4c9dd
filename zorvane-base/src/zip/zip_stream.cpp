/*
 * Moves bytes between minizip and a descriptor or mapped span. functions() gives minizip static
 * callbacks that cast their handle back to the stream and forward to read, write and flush, while
 * seeks mainly set pos_ for the next transfer to act on. The one buffer is a window of the file
 * when reading and holds bytes not yet in the file when writing. Callbacks can return only counts
 * and flags, so the cause of a failure waits in error_ until zip_error reports it.
 */
#include "zorvane-base/src/zip/zip_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zv {

ZipStream::ZipStream(int fd, bool writing) : fd_(fd), writing_(writing), buf_(kZipStreamBuffer) {}

ZipStream::ZipStream(std::span<const std::uint8_t> bytes) : bytes_(bytes), buf_(kZipStreamBuffer) {}

// The past-the-end test comes first because size() - at is unsigned and would wrap. Of 1000 mapped
// bytes, asking for 100 at 950 gives 50, and at 1000 gives 0.
ssize_t ZipStream::read_at(std::uint8_t* out, std::size_t n, std::uint64_t at) const {
  if (!bytes_) return ::pread(fd_, out, n, static_cast<off_t>(at));
  if (at >= bytes_->size()) return 0;
  const std::size_t k = std::min<std::uint64_t>(n, bytes_->size() - at);
  std::memcpy(out, bytes_->data() + at, k);
  return static_cast<ssize_t>(k);
}

// Leaves pos_, the buffer and error_ alone, so it does not disturb minizip's own reads; a failure
// goes to the caller only.
ZipResult<void> ZipStream::read_exact(std::uint8_t* out, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t r = read_at(out, n, at);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Err{ZipError{IoError::from_errno(errno), {}}};
    }
    if (r == 0) return Err{ZipError{std::nullopt, "unexpected end of archive"}};
    out += r;
    n -= static_cast<std::size_t>(r);
    at += static_cast<std::uint64_t>(r);
  }
  return Ok{};
}

zlib_filefunc64_def ZipStream::functions() {
  zlib_filefunc64_def f{};
  f.zopen64_file = &cb_open;
  f.zread_file = &cb_read;
  f.zwrite_file = &cb_write;
  f.ztell64_file = &cb_tell;
  f.zseek64_file = &cb_seek;
  f.zclose_file = &cb_close;
  f.zerror_file = &cb_error;
  // cb_open hands this pointer back as the handle the other callbacks cast, so the stream must
  // stay at its address while minizip uses the table.
  f.opaque = this;
  return f;
}

void ZipStream::fail(int code) {
  if (!error_) error_ = IoError::from_errno(code);
}

std::size_t ZipStream::read(std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // Copies what the window holds, then loops for the rest. Reading 10000 bytes at 100 with bytes
    // 0 to 8191 held copies 8092, then refills for the other 1908.
    if (pos_ >= buf_off_ && pos_ < buf_off_ + buf_len_) {
      const std::size_t at = static_cast<std::size_t>(pos_ - buf_off_);
      const std::size_t k = std::min(n - done, buf_len_ - at);
      std::memcpy(out + done, buf_.data() + at, k);
      done += k;
      pos_ += k;
      continue;
    }
    const bool direct = n - done >= buf_.size();
    std::uint8_t* dst = direct ? out + done : buf_.data();
    const std::size_t want = direct ? n - done : buf_.size();
    const ssize_t r = read_at(dst, want, pos_);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      break;
    }
    if (r == 0) break;  // the end of the file: the library sees a short read
    if (direct) {
      done += static_cast<std::size_t>(r);
      pos_ += static_cast<std::uint64_t>(r);
    } else {
      buf_off_ = pos_;
      buf_len_ = static_cast<std::size_t>(r);
    }
  }
  return done;
}

bool ZipStream::pwrite_all(const std::uint8_t* p, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(at));
    if (w < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      return false;
    }
    // A write that takes nothing would otherwise keep this loop turning for ever.
    if (w == 0) {
      fail(EIO);
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    at += static_cast<std::uint64_t>(w);
  }
  return true;
}

bool ZipStream::flush() {
  if (!writing_ || buf_len_ == 0) return !error_;
  const bool ok = pwrite_all(buf_.data(), buf_len_, buf_off_);
  buf_off_ += buf_len_;
  // Emptied even when the write failed: those bytes are not retried, and error_ makes later writes
  // fail.
  buf_len_ = 0;
  return ok && !error_;
}

std::size_t ZipStream::write(const std::uint8_t* in, std::size_t n) {
  if (error_) return 0;
  // After a seek the pending bytes belong elsewhere.
  if (pos_ != buf_off_ + buf_len_) {
    // With 100 bytes pending from offset 0 and a seek to 14, the 100 go out first, then the buffer
    // starts again at 14.
    if (!flush()) return 0;
    buf_off_ = pos_;
  }
  // Pending bytes go out before anything that does not fit beside them, so a block of the buffer's
  // size or more finds the buffer empty and can be written directly.
  if (buf_len_ + n > buf_.size() && !flush()) return 0;
  if (n >= buf_.size()) {
    if (!pwrite_all(in, n, pos_)) return 0;
    pos_ += n;
    buf_off_ = pos_;
    return n;
  }
  std::memcpy(buf_.data() + buf_len_, in, n);
  buf_len_ += n;
  pos_ += n;
  return n;
}

voidpf ZipStream::cb_open(voidpf opaque, const void*, int) {
  return opaque;
}

uLong ZipStream::cb_read(voidpf, voidpf stream, void* buf, uLong size) {
  return static_cast<uLong>(static_cast<ZipStream*>(stream)->read(static_cast<std::uint8_t*>(buf), size));
}

uLong ZipStream::cb_write(voidpf, voidpf stream, const void* buf, uLong size) {
  return static_cast<uLong>(
      static_cast<ZipStream*>(stream)->write(static_cast<const std::uint8_t*>(buf), size));
}

ZPOS64_T ZipStream::cb_tell(voidpf, voidpf stream) {
  return static_cast<ZipStream*>(stream)->pos_;
}

long ZipStream::cb_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<ZipStream*>(stream);
  std::uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = s->pos_;
      break;
    case ZLIB_FILEFUNC_SEEK_END: {
      // fstat counts only what has reached the file, so pending bytes must go out before the size
      // is taken.
      if (s->writing_ && !s->flush()) return -1;
      if (s->bytes_) {
        base = s->bytes_->size();
        break;
      }
      struct stat st {};
      if (::fstat(s->fd_, &st) != 0) {
        s->fail(errno);
        return -1;
      }
      base = static_cast<std::uint64_t>(st.st_size);
      break;
    }
    default:
      return -1;
  }
  s->pos_ = base + offset;
  return 0;
}

int ZipStream::cb_close(voidpf, voidpf stream) {
  return static_cast<ZipStream*>(stream)->flush() ? 0 : -1;
}

// Lets minizip tell a failed read from the end of the file, since both give a short count.
int ZipStream::cb_error(voidpf, voidpf stream) {
  return static_cast<ZipStream*>(stream)->error_ ? 1 : 0;
}

// The UNZ_ cases serve the writer too: minizip gives ZIP_PARAMERROR, ZIP_BADZIPFILE and
// ZIP_INTERNALERROR the same values.
ZipError ZipStream::zip_error(int code) const {
  if (error_) return ZipError{error_, {}};
  switch (code) {
    case Z_ERRNO:
      // No system error behind it: the library read past the end of the file.
      return ZipError{std::nullopt, "unexpected end of archive"};
    case UNZ_END_OF_LIST_OF_FILE:
      return ZipError{std::nullopt, "entry not found"};
    case UNZ_PARAMERROR:
      return ZipError{std::nullopt, "invalid parameter"};
    case UNZ_BADZIPFILE:
      return ZipError{std::nullopt, "invalid zip archive"};
    case UNZ_INTERNALERROR:
      return ZipError{std::nullopt, "internal error of the zip library"};
    case UNZ_CRCERROR:
      return ZipError{std::nullopt, "CRC mismatch in a member"};
    case Z_STREAM_ERROR:
    case Z_DATA_ERROR:
      return ZipError{std::nullopt, "invalid compressed data"};
    case Z_BUF_ERROR:
      return ZipError{std::nullopt, "truncated compressed data"};
    case Z_MEM_ERROR:
      return ZipError{IoError::of_kind(IoErrorKind::OutOfMemory), {}};
    default:
      return ZipError{std::nullopt, "zip error " + std::to_string(code)};
  }
}

}  // namespace zv
