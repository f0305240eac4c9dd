/*
 * Splits raw zip entry names into components, picks the project's root among them and cuts that
 * root off each path. The import parses all the names first, since the root depends on the whole
 * list, then places entries one by one. The later steps compare whole components and rely on the
 * parsing having refused "..".
 */
#include "app/src/project/archive_entries.h"

#include "app/src/project/archive_sources.h"

namespace zv {
namespace {

bool separator(char c) {
  return c == '/' || c == '\\';
}

bool ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::optional<ArchivePath> archive_enclosed_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (!name.empty() && separator(name.front())) return std::nullopt;
  if (name.size() >= 2 && ascii_letter(name[0]) && name[1] == ':') return std::nullopt;
  ArchivePath out;
  std::size_t i = 0;
  // The bound includes size(), where substr still gives an empty part, so an empty name yields an
  // empty path; "a//./b/" yields {a, b}.
  while (i <= name.size()) {
    std::size_t j = i;
    while (j < name.size() && !separator(name[j])) ++j;
    const std::string_view part = name.substr(i, j - i);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.emplace_back(part);
    i = j + 1;
  }
  return out;
}

bool archive_entry_is_folder(std::string_view name) {
  return !name.empty() && separator(name.back());
}

std::optional<ArchivePath> archive_project_root(const std::vector<ArchiveItem>& items) {
  const ArchivePath* best = nullptr;
  for (const auto& it : items) {
    if (it.folder || it.path.empty() || it.path.size() > 2 || it.path.back() != "project.json") continue;
    // Strictly fewer, so the earlier entry wins a tie.
    if (!best || it.path.size() < best->size()) best = &it.path;
  }
  if (!best) return std::nullopt;
  // {"A", "project.json"} gives {"A"}; a bare {"project.json"} gives an empty root, which every
  // non-empty path lies under.
  return ArchivePath(best->begin(), best->end() - 1);
}

std::optional<ArchivePath> archive_path_under_root(const ArchivePath& root, const ArchivePath& path) {
  // Keeps path[i] in range below and the result non-empty.
  if (path.size() <= root.size()) return std::nullopt;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (path[i] != root[i]) return std::nullopt;
  }
  ArchivePath rest(path.begin() + static_cast<std::ptrdiff_t>(root.size()), path.end());
  // Only directly in the root: "media/.lock" still passes.
  if (rest.size() == 1 &&
      (rest[0] == "autosave.json" || rest[0] == ".lock" || rest[0] == kUnverifiedSourcesFile))
    return std::nullopt;
  return rest;
}

}  // namespace zv
