// Path texts as documents store them. Paths are bytes here: only "/" separates components and a
// backslash is an ordinary file-name character.
#pragma once

#include <filesystem>
#include <string>

namespace zv {

// The path as UTF-8 text, ill-formed sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// The path relative to `base` ("media/take 1.wav"), matching whole components; the path equal to the
// base gives ""; a path not under the base gives its whole text unchanged.
std::string path_relative_slashes(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace zv
