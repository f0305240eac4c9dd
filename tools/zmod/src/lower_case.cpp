/*
 * Lower-cases UTF-8 text, with a short path for pure ASCII and ICU's case map for the rest. An ICU
 * failure is not reported: the text comes back unchanged.
 */
#include "tools/zmod/src/lower_case.h"

#include <unicode/ucasemap.h>

#include <memory>

#include "zorvane-base/src/text/ascii_case.h"

namespace zv::zmod {
namespace {

struct CaseMapClose {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

}  // namespace

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(text);
  std::string out(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapClose> map(ucasemap_open("", 0, &status));
  if (U_FAILURE(status)) return out;
  // A lower-case form can be longer than the text (U+0130 takes three bytes for two).
  std::string lower(text.size() * 3 + 4, '\0');
  status = U_ZERO_ERROR;
  // ICU reports a buffer that is too small through the status. The result counts bytes, not
  // characters, so it is the length to which the zero-filled buffer is cut.
  const int32_t n = ucasemap_utf8ToLower(map.get(), lower.data(), static_cast<int32_t>(lower.size()),
                                         text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status) || n < 0) return out;
  lower.resize(static_cast<std::size_t>(n));
  return lower;
}

}  // namespace zv::zmod
