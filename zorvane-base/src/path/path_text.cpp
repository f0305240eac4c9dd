/*
 * Compares and rewrites paths by their text, without looking at what they name on disk.
 * Containment, equality and relative paths share one route: split cuts the native bytes into
 * components, which are then compared one by one. Conversion to UTF-8 comes last, so ill-formed
 * names are still compared by their real bytes.
 */
#include "zorvane-base/src/path/path_text.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace {

// The parts are views into the string given to split, so that string must outlive them.
struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

// Repeated separators and "." components carry no meaning, so "/p/./media" lies under "/p/".
Components split(std::string_view s) {
  Components c;
  c.absolute = !s.empty() && s.front() == '/';
  std::size_t i = 0;
  while (i <= s.size()) {
    const std::size_t j = std::min(s.find('/', i), s.size());
    const std::string_view part = s.substr(i, j - i);
    // A "." that opens a relative path is kept: "./a" gives "." and "a", and so differs from "a".
    if (!part.empty() && !(part == "." && (c.absolute || !c.parts.empty()))) c.parts.push_back(part);
    i = j + 1;
  }
  return c;
}

}  // namespace

std::string path_text(const std::filesystem::path& p) {
  return utf8_lossy(p.native());
}

bool path_absolute(const std::filesystem::path& p) {
  return !p.native().empty() && p.native().front() == '/';
}

namespace {

bool under(const Components& b, const Components& p) {
  // The size check also keeps p.parts[i] in range in the loop below.
  bool in = b.absolute == p.absolute && b.parts.size() <= p.parts.size();
  for (std::size_t i = 0; in && i < b.parts.size(); ++i) in = b.parts[i] == p.parts[i];
  return in;
}

}  // namespace

bool path_within(const std::filesystem::path& folder, const std::filesystem::path& path) {
  return under(split(folder.native()), split(path.native()));
}

std::string path_relative_slashes(const std::filesystem::path& base, const std::filesystem::path& path) {
  const Components b = split(base.native());
  const Components p = split(path.native());
  if (!under(b, p)) return path_text(path);
  std::string rel;
  for (std::size_t i = b.parts.size(); i < p.parts.size(); ++i) {
    if (!rel.empty()) rel.push_back('/');
    rel.append(p.parts[i]);
  }
  return utf8_lossy(rel);
}

bool path_eq(const std::filesystem::path& a, const std::filesystem::path& b) {
  const Components x = split(a.native());
  const Components y = split(b.native());
  return x.absolute == y.absolute && x.parts == y.parts;
}

AppResult<std::filesystem::path> path_normalize_absolute(const std::filesystem::path& p) {
  if (p.empty()) return Err{apperror_from_errno(EINVAL)};
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) return Err{apperror_from_io(ec)};
  // Normalizing "/p/x/" keeps its final slash, so the loop strips it; the size check leaves the
  // root "/" alone.
  std::string s = abs.lexically_normal().native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return std::filesystem::path(std::move(s));
}

}  // namespace zv
