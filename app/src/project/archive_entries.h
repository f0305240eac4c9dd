// What the entry names of a project archive mean to the import: whether a name stays inside the folder
// it is unpacked into, whether an entry is a folder or a link, where the project's root lies and where an
// entry goes below it. Names come from any zip program on any system, so "\" separates like "/".
// Plain functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

using ArchivePath = std::vector<std::string>;  // components, none empty, "." or ".."

// The name as a relative path inside the unpacking folder, empty and "." components dropped; nothing
// for a name holding a NUL, an absolute one ("/x", "\x"), one that starts with a drive letter ("C:") or
// one with a ".." component anywhere.
std::optional<ArchivePath> archive_enclosed_path(std::string_view name);

// A stored name ending in "/" or "\".
bool archive_entry_is_folder(std::string_view name);

struct ArchiveItem {
  ArchivePath path;
  bool folder = false;
};

// The root of the project: the parent of the file entry named exactly "project.json" with the fewest
// components, at most two (the first in archive order among equals). Nothing when there is none.
std::optional<ArchivePath> archive_project_root(const std::vector<ArchiveItem>& items);

// Where an entry lands below the root: nothing for an entry not strictly below it, and for
// "autosave.json" and ".lock" directly in it (the unpacked project is neither open nor being edited) and
// "sources-unverified.json" (only this machine's import check writes it).
std::optional<ArchivePath> archive_path_under_root(const ArchivePath& root, const ArchivePath& path);

}  // namespace zv
