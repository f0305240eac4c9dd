/*
 * Picks the content type of a served file, first by the text after the last dot of its name, then
 * by the signature at the start of its data. A known extension wins even when the bytes say
 * otherwise.
 */
#include "app/src/core/content_type.h"

#include <cstring>

namespace zv {
namespace {

struct ByExtension {
  std::string_view ext;
  std::string_view type;
};
constexpr ByExtension kByExtension[] = {
    {"html", "text/html"},   {"js", "text/javascript"},    {"mjs", "text/javascript"},
    {"css", "text/css"},     {"json", "application/json"}, {"map", "application/json"},
    {"png", "image/png"},    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},  {"gif", "image/gif"},         {"svg", "image/svg+xml"},
    {"woff2", "font/woff2"},
};

bool starts_with(std::span<const std::uint8_t> head, std::string_view magic, size_t at = 0) {
  // The size test comes first so that memcmp stays inside head: "WEBP" at 8 needs at least 12
  // bytes.
  return head.size() >= at + magic.size() && std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

}  // namespace

std::optional<std::string_view> content_type_by_extension(std::string_view ext) {
  for (const auto& e : kByExtension)
    if (e.ext == ext) return e.type;
  return std::nullopt;
}

std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> head) {
  const size_t slash = path.rfind('/');
  // Cutting the folders off keeps their dots out of the search: "a.png/cover" has no extension and
  // goes on to the bytes.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    if (auto type = content_type_by_extension(name.substr(dot + 1))) return *type;
  }
  // Covers are stored under content-hash names whose extension may be missing or wrong.
  if (starts_with(head, "wOF2")) return "font/woff2";
  if (starts_with(head, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(head, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with(head, "GIF8")) return "image/gif";
  // RIFF is a container that WAV files use too, so the form name at byte 8 must match as well.
  if (starts_with(head, "RIFF") && starts_with(head, "WEBP", 8)) return "image/webp";
  return "application/octet-stream";
}

}  // namespace zv
