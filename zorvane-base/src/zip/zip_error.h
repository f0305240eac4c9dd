// The error of the zip reader and writer: the I/O error underneath when there was one, else what is wrong
// with the archive (bad format, unsupported feature, invalid size or name, damaged member). The
// application sees it through apperror_from_zip, the module format through its own conversion.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/result/result.h"

namespace zv {

struct ZipError {
  std::optional<IoError> io;
  std::string message;
};

template <class T>
using ZipResult = zv::Result<T, ZipError>;

// "io.error" {detail: the I/O text} or "project.invalidArchive" {detail: the message}.
AppError apperror_from_zip(const ZipError& e);

// The archive's result as the application's, its error through apperror_from_zip.
template <class T>
AppResult<T> zip_lift(ZipResult<T>&& r) {
  if (!r.ok()) return Err{apperror_from_zip(r.error())};
  if constexpr (std::is_void_v<T>) {
    return Ok{};
  } else {
    return std::move(r).value();
  }
}

}  // namespace zv
