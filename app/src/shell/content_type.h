// The content type of a file the shell serves (the page's files, cover images): by the extension where it
// is known, else by the first bytes, else "application/octet-stream". A module script or a stylesheet of
// any other type is refused by the webview, hence the exact script and style types.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zv::shell {

std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> head);

}  // namespace zv::shell
