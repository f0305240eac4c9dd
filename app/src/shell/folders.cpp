#include "app/src/shell/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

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
  if (auto cfg = xdg_or_home("XDG_CONFIG_HOME", ".config")) {
    std::ifstream in(*cfg / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      const std::string key = "XDG_DOCUMENTS_DIR=";
      auto start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
      std::string v = line.substr(start + key.size());
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      // The file allows only "$HOME/..." or an absolute path.
      if (v.rfind("$HOME", 0) == 0) {
        if (!h) return std::nullopt;
        std::string rest = v.substr(5);
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        // "$HOME/" alone means the desktop has no Documents folder of its own.
        if (rest.empty()) break;
        return *h / rest;
      }
      if (!v.empty() && v.front() == '/') return fs::path(v);
    }
  }
  if (h) return *h / "Documents";
  return std::nullopt;
}

std::optional<fs::path> runtime_dir() {
  if (auto p = env_path("XDG_RUNTIME_DIR")) {
    struct stat st {};
    if (::stat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return p;
  }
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
