// Listing a project folder tree: every regular file, links and temporaries left out, in a stable
// order that does not depend on the file system.
#pragma once

#include <filesystem>
#include <vector>

namespace zv {

struct ListedFile {
  std::filesystem::path relative;  // below the root, "/"-separated ("sub/b.wav")
  std::filesystem::path full;
};

// Every regular file below `root` except those whose name ends in ".tmp" (case-sensitive), sorted by
// the relative path component by component, each component by its bytes ("Zed.wav" before "a.wav",
// "a/b" before "a-b"). Symbolic links are skipped whatever they point to; unreadable folders and
// entries are skipped; a missing root gives an empty list. Never fails.
std::vector<ListedFile> list_dir_files(const std::filesystem::path& root);

}  // namespace zv
