/*
 * Finds the site-packages folder of the runtime's venv and brings the worker's files there in line
 * with the embedded texts. The folder comes from the version in pyvenv.cfg, or from a scan of
 * venv/lib when that gives none. The writer resolves the folder first, so nothing is written when
 * it can't be told, then compares and replaces file by file. A failure midway leaves the earlier
 * files in place, and a later call skips those that still match.
 */
#include "app/src/ai/worker_package.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// Any read failure becomes nullopt: the folder lookup then turns to the scan, and the writer
// replaces the file.
std::optional<std::string> read_file(const fs::path& p) {
  auto bytes = user_file_read_small(p, 16 << 20);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

// "3.12.16" -> "3.12"; nothing unless the text starts with two dot-separated numbers.
std::optional<std::string> major_minor(std::string_view version) {
  const auto digits = [](std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    return n;
  };
  const std::size_t major = digits(version);
  if (major == 0 || major >= version.size() || version[major] != '.') return std::nullopt;
  const std::size_t minor = digits(version.substr(major + 1));
  if (minor == 0) return std::nullopt;
  // For "3.12.16" major is 1 and minor is 2, so the first 1 + 1 + 2 = 4 characters are kept.
  return std::string(version.substr(0, major + 1 + minor));
}

// The value of `key` in pyvenv.cfg's "key = value" lines.
std::optional<std::string> cfg_value(std::string_view cfg, std::string_view key) {
  while (!cfg.empty()) {
    const std::size_t end = cfg.find('\n');
    std::string_view line = cfg.substr(0, end);
    // Advanced before the line is judged, so that the continue below can't loop on the same line.
    cfg = end == std::string_view::npos ? std::string_view() : cfg.substr(end + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // The whole trimmed key must match, so "version" doesn't pick up a "version_info" line.
    if (utf8_trim(line.substr(0, eq)) == key) return std::string(utf8_trim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

AppError no_site_packages(const fs::path& venv) {
  return apperror_add_param_str(app_error_new("io.error"), "detail",
                                "no Python version in " + (venv / "pyvenv.cfg").string() + " and no single " +
                                    (venv / "lib" / "python3.*").string() + " folder");
}

}  // namespace

AppResult<fs::path> ai_site_packages(const fs::path& runtime_dir) {
  const fs::path venv = runtime_dir / "venv";
  if (auto cfg = read_file(venv / "pyvenv.cfg")) {
    for (const char* key : {"version_info", "version"}) {
      if (auto v = cfg_value(*cfg, key)) {
        // A value without two leading numbers falls through to the next key, then to the scan.
        if (auto xy = major_minor(*v)) return venv / "lib" / ("python" + *xy) / "site-packages";
      }
    }
  }
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(venv / "lib", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("python3.") && it->is_directory(ec)) found.push_back(it->path());
  }
  // With two python3.* folders the choice would be a guess, so it fails just as with none.
  if (found.size() != 1) return Err{no_site_packages(venv)};
  return found.front() / "site-packages";
}

AppResult<void> ai_worker_package_write(const fs::path& runtime_dir) {
  ZV_TRY_ASSIGN(const fs::path site, ai_site_packages(runtime_dir));
  for (const WorkerFile& f : ai_worker_files()) {
    const fs::path target = site / f.name;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Err{apperror_from_io(ec)};
    const auto on_disk = read_file(target);
    if (on_disk && *on_disk == f.text) continue;
    // Replaced whole, so that a worker starting meanwhile never imports half a file.
    ZV_TRY(file_write_atomic(target, f.text));
  }
  return Ok{};
}

}  // namespace zv
