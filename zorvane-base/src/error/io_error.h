// The I/O error record: an error of the operating system (errno), an error with a message of its own,
// or a bare kind. Its text is what "io.error" carries as "detail".
#pragma once

#include <optional>
#include <string>
#include <system_error>

namespace zv {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  FileTooLarge,
  ResourceBusy,
  CrossesDevices,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_code = 0;                     // errno when the system reported the error, else 0
  std::optional<std::string> message;  // a message of its own, when the program raised it

  static IoError from_errno(int code);
  // System and generic categories carry errno values; any other category keeps its message.
  static IoError from_error_code(const std::error_code& ec);
  static IoError with_message(IoErrorKind kind, std::string message);
  static IoError of_kind(IoErrorKind kind);

  // "<system text> (os error N)", or the message, or the kind's description.
  std::string text() const;
};

// Short lower-case description of a kind: "entity not found", "unexpected end of file", ...
const char* io_error_kind_text(IoErrorKind kind);
IoErrorKind io_error_kind_from_errno(int code);
// strerror_r's text for the code, trailing white space removed, then " (os error N)".
std::string os_error_text(int code);

}  // namespace zv
