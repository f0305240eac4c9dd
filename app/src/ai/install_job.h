// The runtime installation job ("ai.runtime.install"): uv downloaded and verified, a CPython and a venv
// installed by uv, the hash-pinned packages synchronised, the worker written and its health checked,
// uv's cache and the download deleted, and runtime.json written last. Never pausable; cancel stops uv.
#pragma once

#include <optional>

#include "app/src/ai/runtime_records.h"
#include "app/src/ai/runtime_state.h"
#include "app/src/jobs/job_entry.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

class JobHandle;
class JobRebuildTable;

inline constexpr const char* kAiRuntimeInstallKind = "ai.runtime.install";

// Keeps AI jobs apart: queued only while no job of an AI kind is queued, running or paused ("ai.busy"),
// the look and the insert under one hold of the job manager's lock, for the command and for a retry.
JobTaskGuard ai_job_guard();

// Why no installation can work in this build, or nothing: the uv archive's published size and digest
// are not in it, or the requirement texts still hold placeholder digests, which uv refuses once it has
// fetched the packages ("modules.noDigest"). The command refuses with it before any job; the body too.
std::optional<AppError> ai_runtime_install_unavailable();

// Never fails. Parameters {"variant": "cpu" | "cuda"}.
JobTask ai_runtime_install_job_spec(const AiRuntimeState& state, Variant variant);

// The body, on the job's thread (or inline in another AI job's body). Calls the notifier once on every
// way out.
AppResult<void> ai_runtime_install_job(const AiRuntimeState& state, Variant variant, JobHandle& job);

// The retry path: nothing unless "variant" reads as a variant.
std::optional<JobTask> ai_runtime_rebuild_task(const AiRuntimeState& state, const JsonValue& params);
void ai_runtime_register_retry(JobRebuildTable& table, AiRuntimeState state);

}  // namespace zv
