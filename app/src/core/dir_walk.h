// Folder walks shared by the cache trim and the module system. Symbolic links are neither followed nor
// listed nor removed; what cannot be read is skipped. Neither walk recurses on the call stack, so a
// deeply nested folder cannot overflow it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace zv {

struct WalkedFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  // Last modification, in 100-nanosecond ticks since the Unix epoch (only compared, never shown).
  std::int64_t modified_ticks = 0;
};

// Every regular file under `root`, in walk order. Never fails: an unreadable root gives an empty list.
std::vector<WalkedFile> dir_walk_files(const std::filesystem::path& root);

// The sum of the sizes of dir_walk_files(root): 0 for a missing or empty folder.
std::uint64_t dir_size_bytes(const std::filesystem::path& root);

// The names of a folder's entries sorted by their bytes, so that ties between entries fall the same way
// on every file system; nothing when the folder cannot be listed.
std::optional<std::vector<std::filesystem::path>> dir_sorted_names(const std::filesystem::path& folder);

// Removes, deepest first, every sub-folder of `root` that is empty once its own sub-folders went. The
// root itself stays; failures are ignored.
void dir_prune_empty(const std::filesystem::path& root);

// Which entry names a sweep removes.
using LeftoverName = std::function<bool(std::string_view name)>;

// Removes what killed writers left directly in `folder`: every folder (a real one, never a link) whose
// name `folders` accepts, with everything in it, and every regular file whose name `files` accepts, with
// the final name each had claimed, if any (abandoned_claim_remove). For start-up, before any writer of the
// folder runs; failures are ignored.
void dir_remove_leftovers(const std::filesystem::path& folder, const LeftoverName& folders,
                          const LeftoverName& files = {});

}  // namespace zv
