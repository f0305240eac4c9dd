/*
 * Builds the uv command lines of an installation and runs one as a step of a job. The argument
 * builders feed ai_uv_command_env, which adds the environment, and uv_run_step starts the result
 * and watches it until it ends, fails or the job is cancelled. The steps depend on one another:
 * Python first, then the venv made from it, then the packages put into that venv.
 */
#include "app/src/ai/uv_step.h"

#include <algorithm>

#include "app/src/ai/uv_source.h"
#include "app/src/ai/worker_run.h"
#include "app/src/core/child_readers.h"
#include "app/src/jobs/job_handle.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

std::string_view variable_name(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

fs::path ai_uv_program(const fs::path& runtime_dir) {
  return runtime_dir / "uv" / "uv";
}

ChildSpec ai_uv_command_env(const fs::path& uv, const AiRuntimeState& state, std::vector<std::string> args) {
  ChildSpec spec;
  spec.program = uv;
  spec.args = std::move(args);
  const std::string set[][2] = {{"UV_CACHE_DIR", (state.dir / "cache").string()},
                                {"UV_PYTHON_INSTALL_DIR", (state.dir / "python").string()},
                                {"UV_NO_CONFIG", "1"}};
  for (std::string& entry : child_environment_current()) {
    const std::string_view name = variable_name(entry);
    const bool removed = std::find(std::begin(kUvRemovedVariables), std::end(kUvRemovedVariables), name) !=
                         std::end(kUvRemovedVariables);
    // An inherited value of a variable set here is dropped, so that no name appears twice in the
    // child's environment.
    const bool replaced =
        std::any_of(std::begin(set), std::end(set), [&](const auto& kv) { return kv[0] == name; });
    if (!removed && !replaced) spec.env.push_back(std::move(entry));
  }
  for (const auto& kv : set) spec.env.push_back(kv[0] + "=" + kv[1]);
  spec.in = ChildStdio::Null;
  spec.out = ChildStdio::Null;
  spec.err = ChildStdio::Pipe;
  return spec;
}

AppResult<void> uv_run_step(JobHandle& job, const ChildSpec& command, std::string_view step,
                            const UvProgress& progress) {
  // The streams are set again on a copy, whatever the caller chose: the tail reader below needs
  // standard error to be a pipe.
  ChildSpec spec = command;
  spec.in = ChildStdio::Null;
  spec.out = ChildStdio::Null;
  spec.err = ChildStdio::Pipe;
  auto started = ChildProcess::spawn(spec);
  if (!started.ok()) return Err{app_error_new("ai.spawnFailed", started.error().text())};
  // Declared first, so that it goes last: the reader is let go before the group is killed and reaped.
  ChildProcess child = std::move(started).value();
  auto tail_started = child_stderr_tail_thread(child.take_stderr());
  if (!tail_started.ok()) return Err{apperror_from_io(tail_started.error())};
  ChildStderrTail tail = std::move(tail_started).value();

  for (;;) {
    // Looked at before the exit, so a step that ended after a cancel still reports the cancel.
    // Returning lets go of the child, which ends its group.
    if (job.cancelled()) return Err{app_error_new("jobs.cancelled")};
    auto polled = child.poll_exit();
    if (!polled.ok()) return Err{apperror_from_io(polled.error())};
    if (const std::optional<ExitStatus>& status = polled.value()) {
      if (status->success()) return Ok{};
      // A process uv started may keep the pipe open after uv itself ended: what arrived by then is the text.
      std::optional<std::string> text = tail.wait_for(kUvStderrWait);
      // The reader has not finished within the wait, so the text read so far is used rather than
      // blocking on the pipe.
      if (!text) text = tail.snapshot();
      (void)job.log(LogLevel::Error, app_error_new("ai.detail", *text));
      // The log entry holds the whole kept text; the error carries its last line that is not
      // blank.
      AppError e = apperror_add_param_str(app_error_new("ai.installFailed"), "step", step);
      return Err{apperror_add_param_str(std::move(e), "detail", ai_stderr_last_line(*text))};
    }
    // Called once per pass while the step runs, so it should return quickly: it delays the next
    // look at the cancel and the exit.
    if (progress) progress();
    // Waiting on the exit rather than sleeping: a step that ends is seen at once.
    auto waited = child.wait_exit_for(kUvPollPeriod);
    if (!waited.ok()) return Err{apperror_from_io(waited.error())};
  }
}

std::vector<std::string> uv_python_args() {
  return {"python", "install", std::string(kUvPythonVersion), "--no-bin", "--no-registry"};
}

// Downloads are off and a managed Python is required, so uv_python_args must have run first. An
// existing venv is cleared.
std::vector<std::string> uv_venv_args(const fs::path& runtime_dir) {
  return {"venv",
          "--python",
          std::string(kUvPythonVersion),
          "--managed-python",
          "--no-python-downloads",
          "--clear",
          (runtime_dir / "venv").string()};
}

// Sync also removes installed packages that the requirements do not list, and a requirement
// without a hash makes the step fail.
std::vector<std::string> uv_packages_args(const fs::path& runtime_dir) {
  return {"pip",
          "sync",
          "--require-hashes",
          "--no-progress",
          "--python",
          ai_venv_python(runtime_dir).string(),
          (runtime_dir / "requirements.txt").string()};
}

}  // namespace zv
