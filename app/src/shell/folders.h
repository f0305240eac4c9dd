// The per-user folders of the desktop, resolved the freedesktop way. Each is absent when it cannot be
// known (no HOME and no XDG variable), which callers report as an unknown path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zv::shell {

// ${XDG_DATA_HOME:-$HOME/.local/share}/<identifier>
std::optional<std::filesystem::path> app_data_dir(const std::string& identifier);
// The local application-data folder: the same folder as the data folder on Linux.
std::optional<std::filesystem::path> app_local_data_dir(const std::string& identifier);
// ${XDG_CACHE_HOME:-$HOME/.cache}/<identifier>
std::optional<std::filesystem::path> app_cache_dir(const std::string& identifier);
// XDG_DOCUMENTS_DIR of ${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs, else $HOME/Documents.
std::optional<std::filesystem::path> documents_dir();
// $XDG_RUNTIME_DIR when set and usable, else a private per-user folder under /tmp (created 0700).
std::optional<std::filesystem::path> runtime_dir();

}  // namespace zv::shell
