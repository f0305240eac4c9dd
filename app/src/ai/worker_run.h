// One run of the AI worker: `venv/bin/python -I -m zorvane_worker` started for one request, its pause
// and resume relayed from the job, its events read line by line, its outcome turned into the result
// object or an AppError. Blocks the calling thread (a job thread, or a command body's) until the run
// ends; no worker process outlives it.
//
// Standard input: the request as compact JSON and "\n", then "pause"/"resume" lines. Standard output:
// one JSON object per line, "event" naming it: "progress" {"value"}, "log" {"code"}, then "result" or
// "error" {"code", "detail"}; any other line is ignored. Standard error: its last 4096 bytes are kept.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

class JobHandle;

// How often the run looks at the job's cancel and pause flags (and the time-out) while it waits.
inline constexpr std::chrono::milliseconds kWorkerPollPeriod{200};
// Once the output has ended: the longest wait for the exit before the group is killed, and for the
// standard-error text after it.
inline constexpr std::chrono::milliseconds kWorkerExitWait{10'000};
inline constexpr std::chrono::milliseconds kWorkerStderrWait{2'000};

using WorkerProgress = std::function<void(double)>;

// `job` gives the cancel and pause flags and the log (nullptr: none, as for the runtime check);
// `progress` is called on this thread for every progress event; `timeout` bounds the run (the test is
// suspended while the worker is paused). Errors: "ai.runtimeMissing", "io.error" {"detail"},
// "ai.spawnFailed" {"detail"}, "jobs.cancelled", "ai.workerTimeout", the worker's own code (else
// "ai.workerFailed") {"detail"}, "ai.workerCrashed" {"status", "detail"}.
AppResult<JsonValue> ai_worker_run(const std::filesystem::path& runtime_dir, const JsonValue& request,
                                   JobHandle* job, const WorkerProgress& progress,
                                   std::optional<std::chrono::milliseconds> timeout);

// The last line of `text` that is not empty once trimmed, trimmed; empty when there is none. Lines end
// at "\n", a "\r" before it dropped.
std::string ai_stderr_last_line(std::string_view text);

}  // namespace zv
