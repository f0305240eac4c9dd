// How long a name a folder takes for one of its entries. Linux file systems count a name in bytes, 255
// of them on every common one, so a name of accented letters reaches the limit well before 255
// characters; a destination past it cannot be created, and saying so beats a refusal that blames the
// folder or the extension. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace zv {

// The longest entry name `folder` takes, in bytes: what its file system says (pathconf), else NAME_MAX
// (255), for a folder that cannot be asked (a missing one).
std::size_t name_limit(const std::filesystem::path& folder);

// The byte length of `target`'s last component when it is longer than its folder takes; nothing for a
// name that fits, or a path that names no entry ("", "/", "x/.").
std::optional<std::size_t> name_too_long(const std::filesystem::path& target);

}  // namespace zv
