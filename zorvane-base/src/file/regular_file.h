// What kind of file a path names, links followed: the one check of "is there a regular file here"
// (a folder, a FIFO or a device of the same name is not one), and of its size where the size says
// whether a download or a copy is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zv {

// Whether `p` names a regular file; a path that cannot be examined is not one.
bool regular_file_exists(const std::filesystem::path& p);
// The size of the regular file `p` names; nothing for anything else or a path that cannot be examined.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& p);

}  // namespace zv
