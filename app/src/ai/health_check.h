// The runtime's health check: a fresh worker asked "health" (which interpreter and tensor library it
// runs, whether a computation on the graphics processor works), and the runtime check command's body,
// which stores the answer in runtime.json.
#pragma once

#include <chrono>
#include <filesystem>

#include "app/src/ai/runtime_records.h"
#include "app/src/ai/runtime_state.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobHandle;

inline constexpr std::chrono::milliseconds kHealthTimeout{180'000};

// Blocks for the whole worker run. `job` may be nullptr. The errors of ai_worker_run, and
// "ai.badResponse" {"detail": the reading error} for a result that is no Health.
AppResult<Health> ai_health_check(const std::filesystem::path& runtime_dir, JobHandle* job,
                                  std::chrono::milliseconds timeout = kHealthTimeout);

// On an installed runtime ("ai.runtimeMissing" otherwise): writes the worker package, runs the check
// and replaces the record's health, the rest kept, then emits "ai:changed" and answers the view read
// again. The record is written only while its "installedAt" is still the one read before the check (an
// installation that finished meanwhile wins); then nothing is written or emitted. A failure leaves
// runtime.json as it was and emits nothing. The caller keeps other AI work away (the guard).
AppResult<RuntimeView> ai_runtime_check_body(const AiRuntimeState& state,
                                             std::chrono::milliseconds timeout = kHealthTimeout);

}  // namespace zv
