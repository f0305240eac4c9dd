/*
 * Describes a failed operation by a kind, plus an errno code or a message where there is one. The
 * factories fill in what they know; text() then takes the most exact source: the system's text for
 * the code, else the message, else a fixed phrase for the kind. Two switches hold the tables, one
 * from errno to kind and one from kind to phrase, so a new kind that stands for an errno needs an
 * entry in both.
 */
#include "zorvane-base/src/error/io_error.h"

#include <cerrno>
#include <cstring>

namespace zv {
namespace {

// strerror_r has two signatures (GNU returns the text, XSI fills the buffer); accept either.
[[maybe_unused]] const char* strerror_result(const char* r, const char*) {
  // The GNU form may return a static string and leave the buffer untouched, so the returned
  // pointer is the one to use.
  return r;
}
// In the XSI form 0 means the buffer was filled; null makes the caller fall back to "Unknown
// error".
[[maybe_unused]] const char* strerror_result(int r, const char* buf) {
  return r == 0 ? buf : nullptr;
}

}  // namespace

IoError IoError::from_errno(int code) {
  IoError e;
  e.kind = io_error_kind_from_errno(code);
  e.os_code = code;
  return e;
}

IoError IoError::from_error_code(const std::error_code& ec) {
  // On POSIX both standard categories hold errno values. Other categories number their errors in
  // their own way, so only their message is kept.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return from_errno(ec.value());
  }
  return with_message(IoErrorKind::Other, ec.message());
}

IoError IoError::with_message(IoErrorKind kind, std::string message) {
  IoError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

IoError IoError::of_kind(IoErrorKind kind) {
  IoError e;
  e.kind = kind;
  return e;
}

std::string IoError::text() const {
  // Code 0 counts as no system code, so from_errno(0) ends in the phrase of its kind, "other
  // error".
  if (os_code != 0) return os_error_text(os_code);
  if (message) return *message;
  return io_error_kind_text(kind);
}

std::string os_error_text(int code) {
  char buf[256] = {0};
  // The return type of strerror_r picks the matching helper at compile time, which leaves the
  // other one unused.
  const char* s = strerror_result(strerror_r(code, buf, sizeof buf), buf);
  std::string text = s ? s : "Unknown error";
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.pop_back();
  }
  // On Linux, ENOENT gives "No such file or directory (os error 2)".
  return text + " (os error " + std::to_string(code) + ")";
}

// Several codes can share one kind, as EPERM and EACCES do, so from_errno keeps the number beside
// it.
IoErrorKind io_error_kind_from_errno(int code) {
  using K = IoErrorKind;
  switch (code) {
    case ENOENT:
      return K::NotFound;
    case EPERM:
    case EACCES:
      return K::PermissionDenied;
    case ECONNREFUSED:
      return K::ConnectionRefused;
    case ECONNRESET:
      return K::ConnectionReset;
    case ECONNABORTED:
      return K::ConnectionAborted;
    case ENOTCONN:
      return K::NotConnected;
    case EADDRINUSE:
      return K::AddrInUse;
    case EADDRNOTAVAIL:
      return K::AddrNotAvailable;
    case EPIPE:
      return K::BrokenPipe;
    case EEXIST:
      return K::AlreadyExists;
    // On Linux EWOULDBLOCK has the same value, so a case of its own beside this one would not
    // compile.
    case EAGAIN:
      return K::WouldBlock;
    case ENOTDIR:
      return K::NotADirectory;
    case EISDIR:
      return K::IsADirectory;
    case ENOTEMPTY:
      return K::DirectoryNotEmpty;
    case EROFS:
      return K::ReadOnlyFilesystem;
    case EINVAL:
      return K::InvalidInput;
    case ETIMEDOUT:
      return K::TimedOut;
    case ENOSPC:
      return K::StorageFull;
    case EFBIG:
      return K::FileTooLarge;
    case EBUSY:
      return K::ResourceBusy;
    case EXDEV:
      return K::CrossesDevices;
    case EINTR:
      return K::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP:
      return K::Unsupported;
    case ENOMEM:
      return K::OutOfMemory;
    default:
      return K::Other;
  }
}

const char* io_error_kind_text(IoErrorKind kind) {
  using K = IoErrorKind;
  switch (kind) {
    case K::NotFound:
      return "entity not found";
    case K::PermissionDenied:
      return "permission denied";
    case K::ConnectionRefused:
      return "connection refused";
    case K::ConnectionReset:
      return "connection reset";
    case K::ConnectionAborted:
      return "connection aborted";
    case K::NotConnected:
      return "not connected";
    case K::AddrInUse:
      return "address in use";
    case K::AddrNotAvailable:
      return "address not available";
    case K::BrokenPipe:
      return "broken pipe";
    case K::AlreadyExists:
      return "entity already exists";
    case K::WouldBlock:
      return "operation would block";
    case K::NotADirectory:
      return "not a directory";
    case K::IsADirectory:
      return "is a directory";
    case K::DirectoryNotEmpty:
      return "directory not empty";
    case K::ReadOnlyFilesystem:
      return "read-only filesystem or storage medium";
    case K::InvalidInput:
      return "invalid input parameter";
    // The errno table does not yield this kind; it has to be named by whoever creates the error.
    // The same goes for WriteZero and UnexpectedEof.
    case K::InvalidData:
      return "invalid data";
    case K::TimedOut:
      return "timed out";
    case K::WriteZero:
      return "write zero";
    case K::StorageFull:
      return "no storage space";
    case K::FileTooLarge:
      return "file too large";
    case K::ResourceBusy:
      return "resource busy";
    case K::CrossesDevices:
      return "cross-device link or rename";
    case K::Interrupted:
      return "operation interrupted";
    case K::Unsupported:
      return "unsupported";
    case K::UnexpectedEof:
      return "unexpected end of file";
    case K::OutOfMemory:
      return "out of memory";
    case K::Other:
      return "other error";
  }
  // Reached for a value that matches no case, so the answer is never null.
  return "other error";
}

}  // namespace zv
