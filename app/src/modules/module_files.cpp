#include "app/src/modules/module_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/src/core/content_type.h"
#include "zorvane-base/src/codec/percent.h"
#include "zorvane-base/src/hash/sha256.h"

namespace zv::modules {
namespace {

// Exactly `size` bytes of a regular file, or nothing. O_NONBLOCK so that opening a FIFO put in the
// file's place returns at once; the fstat then refuses it.
std::optional<std::vector<std::uint8_t>> read_regular(const std::filesystem::path& p, std::uint64_t size) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size)
    return std::nullopt;
  std::vector<std::uint8_t> bytes(size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, bytes.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // shorter than it was a moment ago, or unreadable
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

// One part of the request path with its escapes decoded, once: the page asks for "a%20b.js" and
// "%C3%A9.css". A malformed escape, a NUL, an empty or a "." or ".." component (written plainly or as
// "%2e%2e") names no file; the text decoded is never decoded again, so "%252e" stays "%2e".
std::optional<std::string> decoded_part(std::string_view raw) {
  auto text = percent_decode(raw);
  if (!text || text->empty() || text->find('\0') != std::string::npos) return std::nullopt;
  std::string_view rest = *text;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string_view::npos) return text;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> module_file_read(ModuleManager& m, std::string_view id,
                                                          std::string_view path) {
  std::filesystem::path location;
  std::uint64_t size = 0;
  std::string sha256;
  {
    std::lock_guard lock(m.installed_mutex);
    auto it = m.installed.find(std::string(id));
    if (it == m.installed.end()) return std::nullopt;
    const zmod::Manifest* manifest = it->second.verified();
    if (manifest == nullptr) return std::nullopt;
    const zmod::FileEntry* entry = zmod::zmod_find_file(*manifest, path);
    if (entry == nullptr) return std::nullopt;
    size = entry->size;
    sha256 = entry->sha256;
    location = m.dir / std::string(id) / it->second.version / std::string(path);
  }
  auto bytes = read_regular(location, size);
  if (!bytes || sha256_hex(*bytes) != sha256) return std::nullopt;
  return bytes;
}

std::string_view module_content_type(std::string_view file_path) {
  // What a module may be served as: its scripts, styles, pictures, data and fonts. A module's pages,
  // source maps and the other pictures of the table go out as bytes, so that no module file opens as a
  // page of its own.
  static constexpr std::string_view kModuleExtensions[] = {"js",  "mjs",  "css",  "svg",
                                                           "png", "json", "webp", "woff2"};
  const auto dot = file_path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? file_path : file_path.substr(dot + 1);
  for (std::string_view known : kModuleExtensions)
    if (known == ext) return *content_type_by_extension(ext);
  return "application/octet-stream";
}

ModuleSchemeResponse module_scheme_response(ModuleManager& m, std::string_view path) {
  ModuleSchemeResponse r;
  r.headers = {{"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}};
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return r;
  const auto id = decoded_part(path.substr(0, slash));
  const auto file = decoded_part(path.substr(slash + 1));
  if (!id || !file || id->find('/') != std::string::npos) return r;
  auto bytes = module_file_read(m, *id, *file);
  if (!bytes) return r;
  r.status = 200;
  r.headers.emplace_back("Content-Type", std::string(module_content_type(*file)));
  r.body = std::move(*bytes);
  return r;
}

std::string module_scheme_path(std::string_view uri) {
  // scheme ":" ["//" authority] path ["?" query] ["#" fragment]
  std::string_view rest = uri;
  const auto colon = rest.find(':');
  const auto first_stop = rest.find_first_of("/?#");
  const bool has_scheme = colon != std::string_view::npos && colon > 0 &&
                          (first_stop == std::string_view::npos || colon < first_stop);
  if (has_scheme) rest.remove_prefix(colon + 1);
  bool had_authority = false;
  if (has_scheme && rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    had_authority = true;
  }
  const auto stop = rest.find_first_of("?#");
  std::string_view path = rest.substr(0, stop == std::string_view::npos ? rest.size() : stop);
  if (path.empty() && (had_authority || has_scheme)) return "/";
  return std::string(path);
}

}  // namespace zv::modules
