// The AI runtime's part of Core: the runtime folder (data root / "ai-runtime", created by the first
// installation), the notifier of "ai:changed", and the guard that keeps the runtime check and removal
// apart from each other and from new AI work. Copies share the notifier and the guard.
//
// Layout of the folder: downloads/, uv/, python/ and cache/ (the installation's), venv/ (its interpreter
// venv/bin/python, the worker package under venv/lib/pythonX.Y/site-packages/), requirements.txt and
// runtime.json, written last by a successful installation.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/src/ai/runtime_records.h"
#include "app/src/core/events.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

// Held by the runtime check and the removal while they run. Any thread, never blocks.
class AiRuntimeGuard {
 public:
  bool try_acquire() {
    bool expected = false;
    return held_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
  }
  void release() { held_.store(false, std::memory_order_release); }
  bool held() const { return held_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> held_{false};
};

struct AiRuntimeState {
  std::filesystem::path dir;
  ChangeNotifier notifier;
  std::shared_ptr<AiRuntimeGuard> guard = std::make_shared<AiRuntimeGuard>();
};

// Releases the guard when it goes.
class AiRuntimeLease {
 public:
  explicit AiRuntimeLease(std::shared_ptr<AiRuntimeGuard> guard) : guard_(std::move(guard)) {}
  AiRuntimeLease(AiRuntimeLease&& other) noexcept : guard_(std::move(other.guard_)) {}
  AiRuntimeLease(const AiRuntimeLease&) = delete;
  AiRuntimeLease& operator=(const AiRuntimeLease&) = delete;
  ~AiRuntimeLease() {
    if (guard_) guard_->release();
  }

 private:
  std::shared_ptr<AiRuntimeGuard> guard_;
};

// The lease, or nothing while another caller holds the guard.
std::optional<AiRuntimeLease> ai_runtime_try_lock(const AiRuntimeState& state);

// The data root joined with "ai-runtime".
std::filesystem::path ai_runtime_dir(const std::filesystem::path& data_root);
AiRuntimeState ai_runtime_state_new(const std::filesystem::path& data_root, ChangeNotifier notifier);
// The runtime's interpreter: venv/bin/python (a link, in a venv; it counts only when it leads to a file).
std::filesystem::path ai_venv_python(const std::filesystem::path& runtime_dir);
// The folder that holds the runtime folder, where the AI features keep "ai-models", "ai-stems" and
// "ai-karaoke"; the runtime folder itself when it has no parent.
std::filesystem::path ai_data_root(const AiRuntimeState& state);
std::filesystem::path ai_runtime_json_path(const std::filesystem::path& runtime_dir);

// Never fails and takes no lock: an unreadable or undecodable runtime.json, or an interpreter that is
// not a file, gives no "info".
RuntimeView ai_runtime_status_read(const AiRuntimeState& state);
// The runtime.json record alone (nothing when it cannot be read or decoded).
std::optional<RuntimeInfo> ai_runtime_info_read(const std::filesystem::path& runtime_dir);

// Deletes the runtime folder; a missing one is no error, anything else "io.error" {"detail"} with what
// was not deleted left in place. Calls the notifier in every case.
AppResult<void> ai_runtime_remove_body(const AiRuntimeState& state);

}  // namespace zv
