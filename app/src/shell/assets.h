// The page's files as the shell serves them on the application origin: looked up in the table compiled
// into the program (brotli-compressed, decompressed anew for every request, nothing cached), with the
// content type and, for a page, the content security policy header.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "app/src/shell/ipc.h"

namespace zv::shell {

struct EmbeddedFile {
  std::string_view key;     // "/index.html", "/assets/..."
  std::string_view brotli;  // the file, compressed
  std::size_t plain_size = 0;
  std::span<const std::string_view> inline_script_hashes;  // HTML files only
  std::span<const std::string_view> inline_style_hashes;
};

struct AssetSource {
  std::function<std::optional<EmbeddedFile>(std::string_view key)> find;  // exact key
  std::span<const std::string_view> script_hashes;  // the notices chunk, then the bundle
};

// The table built into this program from the front end.
const AssetSource& embedded_assets();

// The decompressed bytes of one entry, or nothing when the entry does not decompress to its size.
std::optional<std::vector<std::uint8_t>> asset_decompress(const EmbeddedFile& file);

// The key that answers a request path: the path itself, then "<path>.html", "<path>/index.html" and at
// last "/index.html" (the front end routes by the address fragment, so every unknown path is the page).
// Nothing only when even the page is missing.
std::optional<EmbeddedFile> asset_lookup(const AssetSource& source, std::string_view request_path);

// The whole answer to a request on the application origin: 200 with the bytes, "Content-Type" and, for a
// ".html" key, "Content-Security-Policy"; 500 when the table cannot answer.
SchemeResponse asset_response(const AssetSource& source, std::string_view request_path);

}  // namespace zv::shell
