// Serving the files of installed modules to the page through the "zorvane-module" scheme: only files
// that the module's verified manifest lists, and only while their content still has the listed size and
// SHA-256, checked on every request with nothing cached. Any thread (the scheme's).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/src/modules/module_manager.h"

namespace zv::modules {

// The bytes of `path` of module `id`, or nothing (not installed, broken, not listed exactly, not a
// regular file of the listed size, a different digest). The installed lock is held for the lookup only;
// the file is opened without blocking (a FIFO or a device never holds the caller) and read no further
// than its listed size.
std::optional<std::vector<std::uint8_t>> module_file_read(ModuleManager& m, std::string_view id,
                                                          std::string_view path);

struct ModuleSchemeResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they are sent
  std::vector<std::uint8_t> body;
};

// The answer for a request path ("/<id>/<file path>"): every leading "/" removed, split at the first
// "/", each part's escapes decoded once (a malformed escape, a NUL or a "." or ".." component gives 404),
// no case folding. 200 with the bytes, or 404 with an empty body; both carry "Cache-Control: no-store"
// and "Access-Control-Allow-Origin: *", and a 200 its "Content-Type" by extension (compared with case).
ModuleSchemeResponse module_scheme_response(ModuleManager& m, std::string_view path);

// The path component of a request URI: the query and fragment left out; "/" for a URI whose path is
// empty after an authority; "" for a text with neither a scheme nor a path.
std::string module_scheme_path(std::string_view uri);

// "text/javascript", "image/png", ... and "application/octet-stream" for anything else.
std::string_view module_content_type(std::string_view file_path);

}  // namespace zv::modules
