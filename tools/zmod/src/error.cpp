/*
 * Gives each failure code its stable text and turns errors of the lower layers into the package
 * format's Error. The converters keep the lower layer's message as the detail, and an I/O failure
 * becomes "io" whichever of them it passes through. The code texts appear in the tool's output and
 * in Error::debug, so changing one changes both.
 */
#include "tools/zmod/src/error.h"

#include "zorvane-base/src/error/app_error.h"

namespace zv::zmod {

const char* code_text(Code code) {
  switch (code) {
    case Code::BadArchive:
      return "badArchive";
    case Code::MissingFile:
      return "missingFile";
    case Code::BadManifest:
      return "badManifest";
    case Code::UnsupportedManifest:
      return "unsupportedManifest";
    case Code::UnsafePath:
      return "unsafePath";
    case Code::UnlistedFile:
      return "unlistedFile";
    case Code::FileMismatch:
      return "fileMismatch";
    case Code::Unsigned:
      return "unsigned";
    case Code::BadKey:
      return "badKey";
    case Code::UnknownKey:
      return "unknownKey";
    case Code::BadSignature:
      return "badSignature";
    case Code::BadCatalog:
      return "badCatalog";
    case Code::Io:
      return "io";
  }
  // Reached only by a value outside the enumerators.
  return "io";
}

std::string Error::debug() const {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string at -O3.
  std::string out = "Error { code: ";
  out += debug_quoted(code_text());
  out += ", detail: ";
  out += debug_quoted(detail);
  out += " }";
  return out;
}

Error zmod_error_from_io(const IoError& e) {
  return Error(Code::Io, e.text());
}

Error zmod_error_from_app_io(const AppError& e) {
  const auto it = e.params.find("detail");
  // A missing "detail" still gives "io", with an empty detail.
  return Error(Code::Io, it == e.params.end() ? std::string() : it->second);
}

Error zmod_error_from_zip(const zv::ZipError& e) {
  if (e.io) return zmod_error_from_io(*e.io);
  return Error(Code::BadArchive, e.message);
}

}  // namespace zv::zmod
