/*
 * Answers a request on the application origin in three steps: the path is turned into a table
 * entry, the entry is decompressed, and headers are chosen from the entry's key and bytes. No
 * state is kept between requests.
 */
#include "app/src/shell/assets.h"

#include <brotli/decode.h>

#include <string>

#include "app/src/core/content_type.h"
#include "app/src/shell/csp.h"
#include "zorvane-base/src/codec/percent.h"
#include "zorvane-base/src/log/logger.h"

namespace zv::shell {

constexpr Logger kLog("shell");

std::optional<std::vector<std::uint8_t>> asset_decompress(const EmbeddedFile& file) {
  std::vector<std::uint8_t> out(file.plain_size);
  size_t size = out.size();
  // A zero-length output buffer is fine for an empty file; the decoder still checks the stream.
  uint8_t empty = 0;
  // size goes in as the room in the buffer and comes back as the bytes written. A stream longer
  // than plain_size fails in the decoder; a shorter one is caught by the comparison below.
  const auto r =
      BrotliDecoderDecompress(file.brotli.size(), reinterpret_cast<const uint8_t*>(file.brotli.data()), &size,
                              out.empty() ? &empty : out.data());
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != file.plain_size) return std::nullopt;
  return out;
}

std::optional<EmbeddedFile> asset_lookup(const AssetSource& source, std::string_view request_path) {
  std::string_view raw = request_path;
  // One trailing slash is dropped before decoding, so "/docs/" is looked up like "/docs", and "/"
  // becomes empty and means the page.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  // A malformed escape names no entry: the path is looked up as written, and so answers the page.
  std::string path = percent_decode(raw).value_or(std::string(raw));
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  // For "/about" the order is "/about", "/about.html", "/about/index.html", "/index.html"; the
  // first one found wins.
  const std::string forms[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
  for (size_t i = 0; i < std::size(forms); ++i) {
    if (auto f = source.find(forms[i])) return f;
    if (i + 1 < std::size(forms))
      kLog.trace("asset %s not found, trying %s", forms[i].c_str(), forms[i + 1].c_str());
  }
  return std::nullopt;
}

SchemeResponse asset_response(const AssetSource& source, std::string_view request_path) {
  SchemeResponse r;
  auto file = asset_lookup(source, request_path);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (file) bytes = asset_decompress(*file);
  // bytes is empty both when no entry was found and when decompression failed; file tells the two
  // apart for the log.
  if (!bytes) {
    kLog.error("%.*s: %s", static_cast<int>(request_path.size()), request_path.data(),
               file ? "the embedded file does not decompress" : "no page in the embedded files");
    r.status = 500;
    return r;
  }
  r.status = 200;
  r.headers["Content-Type"] = std::string(content_type_for(file->key, *bytes));
  // The test is on the key found, not on the requested path, so an unknown path answered by
  // "/index.html" carries the policy too.
  if (file->key.ends_with(".html"))
    r.headers["Content-Security-Policy"] = csp_header_value(
        kContentSecurityPolicy, source.script_hashes, file->inline_script_hashes, file->inline_style_hashes);
  r.body = std::move(*bytes);
  return r;
}

}  // namespace zv::shell
