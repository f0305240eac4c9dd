// The content types of the files the program serves to its page: one table by extension (compared with
// case), which the page's own files and covers use whole (with a look at the first bytes where the
// extension says nothing) and the module scheme through the subset it admits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zv {

// The type of an extension ("js", no dot) in the table; nothing for any other. A module script or a
// stylesheet of another type is refused by the webview, hence the exact script and style types.
std::optional<std::string_view> content_type_by_extension(std::string_view ext);

// A file the shell serves (the page's files, cover images): by the extension of the path's last name
// where the table knows it, else by the first bytes, else "application/octet-stream".
std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> head);

}  // namespace zv
