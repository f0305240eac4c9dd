// The worker program, held in the executable as text (embedded at build time from worker/), and its
// place in the runtime's venv: venv/lib/pythonX.Y/site-packages/zorvane_worker/. Test builds also carry
// the stand-ins of the separator and recogniser packages and lay them beside it; release builds never do.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct WorkerFile {
  std::string_view name;  // the path under site-packages, "zorvane_worker/__main__.py"
  std::string_view text;
};

// Every file to lay into site-packages, the package's two first.
std::span<const WorkerFile> ai_worker_files();

// The venv's site-packages folder: X.Y from pyvenv.cfg ("version_info", else "version"), else the one
// lib/python3.* folder. "io.error" {"detail"} when neither tells.
AppResult<std::filesystem::path> ai_site_packages(const std::filesystem::path& runtime_dir);

// Makes the files on disk equal the embedded texts: a file that already holds exactly its text is left
// alone (its modification time stays), any other (missing, unreadable, changed) is replaced whole.
// Folders are made as needed. "io.error" {"detail"} on the first failure.
AppResult<void> ai_worker_package_write(const std::filesystem::path& runtime_dir);

}  // namespace zv
