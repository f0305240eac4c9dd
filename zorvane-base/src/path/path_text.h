// Path texts as documents store them. Paths are bytes here: only "/" separates components and a
// backslash is an ordinary file-name character.
#pragma once

#include <filesystem>
#include <string>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

// The path as UTF-8 text, ill-formed sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// Whether the path is absolute: only a leading "/" makes it so, so that nothing the program resolves
// depends on the folder it was started in.
bool path_absolute(const std::filesystem::path& p);

// The path relative to `base` ("media/take 1.wav"), matching whole components; the path equal to the
// base gives ""; a path not under the base gives its whole text unchanged.
std::string path_relative_slashes(const std::filesystem::path& base, const std::filesystem::path& path);

// Equal component by component: repeated separators, a trailing "/" and "." components inside the path
// do not matter; ".." is a component like any other and letter case counts. An absolute path never
// equals a relative one.
bool path_eq(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `path` is `folder` or lies below it, by the components of path_eq. Nothing on disk is read.
bool path_within(const std::filesystem::path& folder, const std::filesystem::path& path);

// The identity form of a folder: absolute (a relative path is taken against the current directory),
// "." and ".." resolved lexically (links are not followed), no repeated or trailing "/". An empty path
// and an unreadable current directory are "io.error" {detail}.
AppResult<std::filesystem::path> path_normalize_absolute(const std::filesystem::path& p);

}  // namespace zv
