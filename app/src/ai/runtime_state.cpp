/*
 * Locates, reads and removes the runtime folder, and hands out the lease that keeps such work
 * apart. A runtime counts as installed when its runtime.json decodes and its interpreter is a
 * file. The removal does not take the guard itself, so its caller must already hold the lease.
 */
#include "app/src/ai/runtime_state.h"

#include <system_error>

#include "app/src/ai/install_job.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

std::optional<AiRuntimeLease> ai_runtime_try_lock(const AiRuntimeState& state) {
  if (!state.guard->try_acquire()) return std::nullopt;
  // Built after the acquire has succeeded, because the lease's destructor releases the guard
  // without asking who took it.
  return std::optional<AiRuntimeLease>(std::in_place, state.guard);
}

fs::path ai_runtime_dir(const fs::path& data_root) {
  return data_root / "ai-runtime";
}

AiRuntimeState ai_runtime_state_new(const fs::path& data_root, ChangeNotifier notifier) {
  AiRuntimeState s;
  s.dir = ai_runtime_dir(data_root);
  s.notifier = std::move(notifier);
  return s;
}

fs::path ai_venv_python(const fs::path& runtime_dir) {
  return runtime_dir / "venv" / "bin" / "python";
}

fs::path ai_data_root(const AiRuntimeState& state) {
  const fs::path parent = state.dir.parent_path();
  // A bare relative "ai-runtime" has an empty parent path, and then the folder itself is used.
  return parent.empty() ? state.dir : parent;
}

fs::path ai_runtime_json_path(const fs::path& runtime_dir) {
  return runtime_dir / "runtime.json";
}

std::optional<RuntimeInfo> ai_runtime_info_read(const fs::path& runtime_dir) {
  const auto bytes = user_file_read_small(ai_runtime_json_path(runtime_dir), 1 << 20);
  if (!bytes.ok()) return std::nullopt;
  auto info = runtime_info_from_json(bytes.value());
  if (!info.ok()) return std::nullopt;
  return std::move(info).value();
}

RuntimeView ai_runtime_status_read(const AiRuntimeState& state) {
  RuntimeView view;
  std::error_code ec;
  view.info = ai_runtime_info_read(state.dir);
  // Links are followed: a venv's python is one, and a dangling one is no interpreter.
  if (view.info && !regular_file_exists(ai_venv_python(state.dir))) view.info.reset();
  view.present = fs::is_directory(state.dir, ec);
  view.dir = path_text(state.dir);
  view.unavailable = ai_runtime_install_unavailable();
  return view;
}

AppResult<void> ai_runtime_remove_body(const AiRuntimeState& state) {
  std::error_code ec;
  // The error goes into ec instead of being thrown, so the notifier runs even after a deletion
  // that stopped halfway.
  fs::remove_all(state.dir, ec);
  state.notifier();
  if (ec && ec != std::errc::no_such_file_or_directory) return Err{apperror_from_io(ec)};
  return Ok{};
}

}  // namespace zv
