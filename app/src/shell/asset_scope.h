// The asset scheme: local files the page may load directly (cover images), only from the folders of the
// application handle's asset scope. Transport-neutral: the window's scheme handler and the test mode's
// asset route both answer with it.
#pragma once

#include <optional>
#include <string_view>

#include "app/src/shell/app_handle.h"
#include "app/src/shell/ipc.h"

namespace zv::shell {

// `encoded`: the address's last part, the file's absolute path percent-encoded as one component (a raw
// "/" in it is refused); `range`: the request's Range header, when it has one. 200 with the file, 206
// for a satisfiable byte range, 416 for an unsatisfiable one, 403 (and a log line naming the path) for
// every path outside the scope, climbing with "..", holding NUL, leaving the folder through a link, or
// naming anything but a regular file.
SchemeResponse asset_scope_response(const AppHandle& app, std::string_view encoded,
                                    std::optional<std::string_view> range);

// One byte range of a file of `size` bytes, from a Range header ("bytes=0-99", "bytes=100-",
// "bytes=-100"). `whole` when the header is not a single byte range (it is then ignored and the whole
// file served); `unsatisfiable` when it starts past the end.
struct ByteRange {
  enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
  std::uint64_t first = 0, last = 0;  // inclusive, for Part
};
ByteRange byte_range_parse(std::string_view header, std::uint64_t size);

}  // namespace zv::shell
