#include "app/src/ai/worker_run.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "app/src/ai/runtime_state.h"
#include "app/src/ai/worker_package.h"
#include "app/src/core/child_process.h"
#include "app/src/core/child_readers.h"
#include "app/src/jobs/job_handle.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Writes the whole line; the errno of the failure, 0 on success.
int write_line(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void log_detail(JobHandle* job, const std::string& detail) {
  if (job && !detail.empty()) (void)job->log(LogLevel::Error, app_error_new("ai.detail", detail));
}

// A JSON number exactly as the grammar has it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool json_number_text(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// The progress line exactly as the worker's JSON writer forms it, {"event": "progress", "value": N}: most
// of what a worker writes, so it is read without building a tree. Any other form, and a number that
// does not convert cleanly, goes to the full reader, which gives the same value.
std::optional<double> progress_value_of(std::string_view line) {
  constexpr std::string_view head = R"({"event": "progress", "value": )";
  if (!line.starts_with(head) || !line.ends_with('}')) return std::nullopt;
  const std::string_view number = line.substr(head.size(), line.size() - head.size() - 1);
  if (!json_number_text(number)) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// What one output line does to the run: nothing (keep reading) or its end.
std::optional<AppResult<JsonValue>> act_on_line(const std::string& line, JobHandle* job,
                                                const WorkerProgress& progress) {
  if (const auto value = progress_value_of(line)) {
    if (progress) progress(*value);
    return std::nullopt;
  }
  auto parsed = json_parse(line);
  if (!parsed.ok()) return std::nullopt;
  JsonValue& event = parsed.value();
  if (!event.is_object()) return std::nullopt;
  const JsonValue* name = event.find("event");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  const std::string& kind = name->as_string();
  if (kind == "progress") {
    const JsonValue* value = event.find("value");
    if (progress) progress(value && value->is_number() ? value->as_double() : 0.0);
    return std::nullopt;
  }
  if (kind == "log") {
    const JsonValue* code = event.find("code");
    if (job && code && code->is_string()) (void)job->log(LogLevel::Warn, app_error_new(code->as_string()));
    return std::nullopt;
  }
  if (kind == "error") {
    const JsonValue* code = event.find("code");
    const JsonValue* detail = event.find("detail");
    const std::string text = detail && detail->is_string() ? detail->as_string() : std::string();
    log_detail(job, text);
    // The job manager's codes are not the worker's to give: a worker saying "jobs.cancelled" would end
    // as cancelled a job nobody cancelled.
    std::string said = code && code->is_string() ? code->as_string() : "ai.workerFailed";
    std::string last = ai_stderr_last_line(text);
    if (said.starts_with("jobs.")) {
      if (last.empty()) last = said;
      said = "ai.workerFailed";
    }
    return AppResult<JsonValue>(Err{app_error_new(said, last)});
  }
  if (kind == "result") {
    std::erase_if(event.as_object(), [](const JsonMember& m) { return m.key == "event"; });
    return AppResult<JsonValue>(std::move(event));
  }
  return std::nullopt;
}

// The output ended: the worker is exiting (or left something behind that holds the pipe). The exit is
// awaited within bounds, cancel still honoured, and the group killed when the bound passes.
AppResult<JsonValue> crashed(ChildProcess& child, ChildStderrTail& tail, JobHandle* job) {
  const auto deadline = Clock::now() + kWorkerExitWait;
  std::optional<ExitStatus> status;
  for (;;) {
    if (job && job->cancelled()) return Err{app_error_new("jobs.cancelled")};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    auto waited = child.wait_exit_for(std::min(left, kWorkerPollPeriod));
    if (!waited.ok()) return Err{apperror_from_io(waited.error())};
    if ((status = waited.value())) break;
  }
  if (!status) {
    child.kill_group();
    auto waited = child.wait_exit_for(kWorkerExitWait);
    if (!waited.ok()) return Err{apperror_from_io(waited.error())};
    if (!(status = waited.value()))
      return Err{app_error_new("io.error", "the worker did not end after SIGKILL")};
  }
  // A process the worker started may still hold its standard error: what was kept by then is the text.
  std::optional<std::string> text = tail.wait_for(kWorkerStderrWait);
  if (!text) text = tail.snapshot();
  log_detail(job, *text);
  AppError e = app_error_new("ai.workerCrashed");
  e = apperror_add_param_exit_status(std::move(e), "status", *status);
  e = apperror_add_param_str(std::move(e), "detail", ai_stderr_last_line(*text));
  return Err{std::move(e)};
}

}  // namespace

std::string ai_stderr_last_line(std::string_view text) {
  std::string_view last;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = utf8_trim(line);
    if (!line.empty()) last = line;
  }
  return std::string(last);
}

AppResult<JsonValue> ai_worker_run(const fs::path& runtime_dir, const JsonValue& request, JobHandle* job,
                                   const WorkerProgress& progress,
                                   std::optional<std::chrono::milliseconds> timeout) {
  const fs::path python = ai_venv_python(runtime_dir);
  if (!regular_file_exists(python)) return Err{app_error_new("ai.runtimeMissing")};
  ZV_TRY(ai_worker_package_write(runtime_dir));

  ChildSpec spec;
  spec.program = python;
  spec.args = {"-I", "-m", "zorvane_worker"};
  spec.env = child_environment_current();
  spec.in = spec.out = spec.err = ChildStdio::Pipe;
  auto started = ChildProcess::spawn(spec);
  if (!started.ok()) return Err{app_error_new("ai.spawnFailed", started.error().text())};
  // Declared first, so that it goes last: the readers are let go before the group is killed and reaped.
  ChildProcess child = std::move(started).value();

  // A worker that ended before it read its request shows why through its output, below: a broken pipe
  // here is no failure of its own.
  if (int err = write_line(child.stdin_fd(), json_write(request) + "\n"); err != 0 && err != EPIPE)
    return Err{apperror_from_errno(err)};

  auto lines_started = child_output_reader_thread(child.take_stdout());
  if (!lines_started.ok()) return Err{apperror_from_io(lines_started.error())};
  ChildLineReceiver lines = std::move(lines_started).value();
  auto tail_started = child_stderr_tail_thread(child.take_stderr());
  if (!tail_started.ok()) return Err{apperror_from_io(tail_started.error())};
  ChildStderrTail tail = std::move(tail_started).value();

  const auto start = Clock::now();
  bool sent_paused = false;
  std::string line;
  for (;;) {
    if (job) {
      if (job->cancelled()) return Err{app_error_new("jobs.cancelled")};
      const bool paused = job->paused();
      if (paused != sent_paused) {
        (void)write_line(child.stdin_fd(), paused ? "pause\n" : "resume\n");  // a gone worker shows below
        sent_paused = paused;
      }
    }
    if (timeout && !sent_paused && Clock::now() - start > *timeout)
      return Err{app_error_new("ai.workerTimeout")};
    switch (lines.next(line, kWorkerPollPeriod)) {
      case ChildLineReceiver::Next::Line:
        if (auto end = act_on_line(line, job, progress)) return std::move(*end);
        break;
      case ChildLineReceiver::Next::Timeout:
        break;
      case ChildLineReceiver::Next::Ended:
        return crashed(child, tail, job);
    }
  }
}

}  // namespace zv
