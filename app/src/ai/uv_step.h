// One step of uv: the command (the back end's environment with uv's folders set and every variable that
// could steer uv to another index, cache or interpreter removed), run to its end with the job's cancel
// honoured at every poll and its standard error kept for the failure.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/ai/runtime_state.h"
#include "app/src/core/child_process.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobHandle;

inline constexpr std::chrono::milliseconds kUvPollPeriod{250};
// After a failed exit, the longest wait for the error text: a process uv started may hold the pipe.
inline constexpr std::chrono::milliseconds kUvStderrWait{2'000};

// The variables removed from uv's environment.
inline constexpr std::string_view kUvRemovedVariables[] = {
    "VIRTUAL_ENV",        "UV_INDEX",      "UV_INDEX_URL",       "UV_DEFAULT_INDEX",
    "UV_EXTRA_INDEX_URL", "UV_FIND_LINKS", "UV_TORCH_BACKEND",   "UV_NO_CACHE",
    "UV_OFFLINE",         "PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL"};

// The uv program of a runtime folder: <runtime>/uv/uv.
std::filesystem::path ai_uv_program(const std::filesystem::path& runtime_dir);

// Standard input and output on the null device, standard error a pipe. The folders go as their bytes.
ChildSpec ai_uv_command_env(const std::filesystem::path& uv, const AiRuntimeState& state,
                            std::vector<std::string> args);

// Called on the job's thread between polls while uv runs.
using UvProgress = std::function<void()>;

// Errors: "ai.spawnFailed" {"detail"}, "io.error" {"detail"}, "jobs.cancelled", and for a non-zero exit
// "ai.installFailed" {"step", "detail": the last non-blank line of the error text}, after the log entry
// "ai.detail" with the whole text (also when it is empty). uv and whatever it started are gone when
// this returns.
AppResult<void> uv_run_step(JobHandle& job, const ChildSpec& command, std::string_view step,
                            const UvProgress& progress);

// The three steps' argument lists. Paths go as their bytes: a folder whose name is not UTF-8 must
// reach uv as itself, not as a replacement text that names another folder.
std::vector<std::string> uv_python_args();
std::vector<std::string> uv_venv_args(const std::filesystem::path& runtime_dir);
std::vector<std::string> uv_packages_args(const std::filesystem::path& runtime_dir);

}  // namespace zv
