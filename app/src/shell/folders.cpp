#include "app/src/shell/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string_view>

#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"

namespace zv::shell {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // Relative values are invalid for the XDG variables and are ignored.
  if (v && *v && v[0] == '/') return fs::path(v);
  return std::nullopt;
}

std::optional<fs::path> home() {
  return env_path("HOME");
}

std::optional<fs::path> xdg_or_home(const char* var, const char* below_home) {
  if (auto p = env_path(var)) return p;
  if (auto h = home()) return *h / below_home;
  return std::nullopt;
}

// A value of user-dirs.dirs: a double-quoted shell word holding "$HOME", "$HOME/..." or an absolute path.
std::optional<fs::path> parse_user_dir(std::string_view raw, const fs::path& home) {
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r'))
    raw.remove_suffix(1);
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::nullopt;
  raw = raw.substr(1, raw.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i)
    value += (raw[i] == '\\' && i + 1 < raw.size()) ? raw[++i] : raw[i];
  if (value == "$HOME") return home;
  if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
  if (!value.empty() && value[0] == '/') return fs::path(value);
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> app_data_dir(const std::string& identifier) {
  auto base = xdg_or_home("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<fs::path> app_local_data_dir(const std::string& identifier) {
  return app_data_dir(identifier);
}

std::optional<fs::path> app_cache_dir(const std::string& identifier) {
  auto base = xdg_or_home("XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<fs::path> documents_dir() {
  auto h = home();
  if (!h) return std::nullopt;
  std::optional<fs::path> found;
  if (auto cfg = xdg_or_home("XDG_CONFIG_HOME", ".config")) {
    // A settings file of the user's: a FIFO or a device there must not hold the start-up.
    const auto text = user_file_read_small(*cfg / "user-dirs.dirs", 1 << 20);
    std::istringstream in(text.ok() ? text.value() : std::string());
    std::string line;
    constexpr std::string_view kName = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
      std::string_view l(line);
      while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
      if (l.substr(0, kName.size()) != kName) continue;
      if (auto p = parse_user_dir(l.substr(kName.size()), *h)) found = std::move(p);  // the last line wins
    }
  }
  if (found) return found;
  return *h / "Documents";
}

std::optional<fs::path> runtime_dir() {
  if (auto p = env_path("XDG_RUNTIME_DIR"); p && folder_exists(*p)) return p;
  fs::path dir = fs::path("/tmp") / ("zorvane-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // Never use a folder somebody else made for us: it could be read or swapped under our feet.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0)
    return std::nullopt;
  return dir;
}

}  // namespace zv::shell
