// The one failure value of the module package format (manifest, catalog, signature, archive and
// installation checks): a stable code and a detail text. The application turns it into the AppError
// "modules.<code>" {detail}.
#pragma once

#include <string>
#include <string_view>

#include "app/src/core/io_error.h"
#include "zorvane-dsp/src/lib/result.h"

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

// An error of the archive reader: an I/O failure underneath, or a fault of the archive itself.
struct ZipError {
  bool is_io = false;
  IoError io;               // when is_io
  std::string description;  // otherwise: what is wrong with the archive
};

// "io" with the I/O error's message text.
Error zmod_error_from_io(const IoError& e);
// "io" for an I/O failure, else "badArchive" with the reader's description.
Error zmod_error_from_zip(const ZipError& e);

}  // namespace zv::zmod
