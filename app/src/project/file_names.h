// Names the project code gives files and folders: safe on every system an archive may travel to, and
// free when a new project folder is placed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zv {

// The longest prefix of at most `chars` Unicode scalar values and `bytes` bytes that ends on a scalar
// boundary (the text is taken as UTF-8).
std::string_view utf8_cut(std::string_view s, std::size_t chars, std::size_t bytes = std::string_view::npos);

// A name that can stand as a file or folder name anywhere: at most 80 characters (Unicode scalar
// values) and 200 bytes, so that " (12).zorvane" still fits in 255 bytes; control characters and
// < > : " / \ | ? * become "_"; white space trimmed and trailing dots removed; a reserved Windows device
// name (CON, PRN, AUX, NUL, COM1-4, LPT1-3 before the first dot, any ASCII case) gets "_" appended; an
// empty result is "Projet".
std::string sanitize_file_name(const std::string& name);

// The first of "<folder>/<base>.zorvane", "<folder>/<base> (2).zorvane", ... that nothing occupies,
// base being sanitize_file_name(name). Creates nothing.
std::filesystem::path unique_child_path(const std::filesystem::path& folder, const std::string& name);

}  // namespace zv
