// The one failure value of the module package format (manifest, catalog, signature, archive and
// installation checks): a stable code and a detail text. The application turns it into the AppError
// "modules.<code>" {detail}.
#pragma once

#include <string>
#include <string_view>

#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/error/io_error.h"
#include "zorvane-base/src/result/result.h"
#include "zorvane-base/src/zip/zip_error.h"

namespace zv::zmod {

enum class Code {
  BadArchive,
  MissingFile,
  BadManifest,
  UnsupportedManifest,
  UnsafePath,
  UnlistedFile,
  FileMismatch,
  Unsigned,
  BadKey,
  UnknownKey,
  BadSignature,
  BadCatalog,
  Io,
};

// "badArchive", "missingFile", ... "io".
const char* code_text(Code code);

struct Error {
  Code code = Code::Io;
  std::string detail;  // possibly empty

  Error() = default;
  Error(Code c, std::string d) : code(c), detail(std::move(d)) {}

  const char* code_text() const { return zmod::code_text(code); }
  // `Error { code: "badKey", detail: "signature error" }`: the form of the start-up stop message.
  std::string debug() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = zv::Result<T, Error>;

inline zv::Err<Error> zmod_err(Code code, std::string detail = {}) {
  return zv::Err<Error>{Error(code, std::move(detail))};
}

// "io" with the I/O error's message text.
Error zmod_error_from_io(const IoError& e);
// "io" with the "detail" of a base primitive's "io.error" (the same text zmod_error_from_io gives).
Error zmod_error_from_app_io(const AppError& e);
// "io" for an I/O failure of the archive's file, else "badArchive" with the reader's message.
Error zmod_error_from_zip(const zv::ZipError& e);

}  // namespace zv::zmod
