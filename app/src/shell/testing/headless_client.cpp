/*
 * Starts a program as a child process with its own environment and three pipes, so that a test can
 * drive it line by line. One thread sorts the output lines into ready line, events and answers,
 * another gathers the error output; both store under mu_ and wake the waiting calls through cv_. A
 * request leaves on the caller's thread through send_line, and its answer comes back through the
 * reader and wait_id. in_fd_ and status_ have no lock, so sending, closing and waiting for the
 * exit belong to one thread.
 */
#include "app/src/shell/testing/headless_client.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::testing {
namespace fs = std::filesystem;

HeadlessClient::HeadlessClient(Options opts) {
  if (opts.home.empty()) {
    char tmpl[] = "/tmp/zv-headless-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    owns_home_ = true;
  } else {
    home_ = opts.home;
  }
  fs::create_directories(home_ / "runtime");
  fs::permissions(home_ / "runtime", fs::perms::owner_all);
  // A map, so that each later assignment replaces the inherited value; opts.env goes in last and
  // wins over the folders set here.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env["ZORVANE_HOME"] = (home_ / "zorvane-home").string();
  env["HOME"] = home_.string();
  env["XDG_DATA_HOME"] = (home_ / "data").string();
  env["XDG_CACHE_HOME"] = (home_ / "cache").string();
  env["XDG_CONFIG_HOME"] = (home_ / "config").string();
  env["XDG_RUNTIME_DIR"] = (home_ / "runtime").string();
  // No test reaches the real download server: a test that serves downloads names its own.
  env["ZORVANE_TEST_DOWNLOAD_BASE"] = "";
  for (auto& [k, v] : opts.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // The pointers refer into env_strings, which must not grow from here on. The arrays are built
  // before the fork because another thread could hold the allocator's lock at that moment, and the
  // child's copy would stay locked.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string prog = opts.program.string();
  std::vector<std::string> arg_strings{prog, "--headless"};
  for (const auto& a : opts.args) arg_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::optional<SmallDiskEntry> disk =
      opts.small_disk ? std::optional(SmallDiskEntry(*opts.small_disk)) : std::nullopt;
  int in[2], out[2], err[2];
  // dup2 clears close-on-exec on the copies 0, 1 and 2, so of these pipes the program gets just
  // those. If it inherited in[1], it would hold a writer of its own input and never see that input
  // end.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) std::abort();
  if (opts.small_output_pipe) (void)::fcntl(out[1], F_SETPIPE_SZ, 4096);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Set-up failures exit with 126 and a failed execve with 127; the test sees both as ordinary
    // exit statuses.
    if (disk && !disk->enter()) ::_exit(126);
    if (opts.file_size_limit) {
      const rlimit size{*opts.file_size_limit, *opts.file_size_limit};
      const rlimit no_core{0, 0};
      if (::setrlimit(RLIMIT_FSIZE, &size) != 0 || ::setrlimit(RLIMIT_CORE, &no_core) != 0) ::_exit(126);
    }
    ::execve(prog.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends are closed on this side by now: while this process held a writer of the
  // output, its reader could not see the end of file.
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  reader_ = std::thread([this] { reader(); });
  err_reader_ = std::thread([this] { stderr_reader(); });
}

// The order matters: the program's exit lets the readers reach end of file, the joins wait for
// that, and only then are the descriptors closed, so no thread reads from a number that may be
// reused.
HeadlessClient::~HeadlessClient() {
  close_and_wait();
  if (reader_.joinable()) reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  if (owns_home_) {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
}

// A chunk may end inside a line, so the rest stays in buf: after `{"id":1}` with its newline and
// then `{"ev`, one line is handled and `{"ev` waits for the next read.
void HeadlessClient::reader() {
  std::string buf;
  char chunk[65536];
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // The flags are looked at only between reads, so a read already under way still takes one
      // chunk after a pause or a stop.
      cv_.wait(lock, [&] { return !paused_; });
      if (stop_reading_) break;
    }
    ssize_t n = ::read(out_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      auto v = json_parse(line);
      std::lock_guard lock(mu_);
      if (!v.ok() || !v.value().is_object()) continue;
      JsonValue& j = v.value();
      lines_.push_back(j);
      // The first matching key decides: a line with both "event" and "id" counts as an event and
      // never answers a call.
      if (auto* r = j.find("ready"); r && r->is_bool()) {
        ready_ = true;
        ready_line_ = j;
      } else if (auto* e = j.find("event"); e && e->is_string()) {
        const JsonValue* p = j.find("payload");
        events_.emplace_back(e->as_string(), p ? *p : JsonValue());
      } else if (auto* id = j.find("id"); id && id->is_integer()) {
        answers_[id->kind() == JsonValue::Kind::Int ? id->as_int() : static_cast<long long>(id->as_uint())] =
            j;
      }
      cv_.notify_all();
    }
  }
  std::lock_guard lock(mu_);
  // Closed by the thread that reads it, so no read is under way; -1 keeps the destructor from
  // closing it again.
  if (stop_reading_ && out_fd_ >= 0) {
    ::close(out_fd_);
    out_fd_ = -1;
  }
  // Marks the end of the output, not of the process; it frees waiters that would otherwise sit out
  // their whole timeout.
  ended_ = true;
  cv_.notify_all();
}

void HeadlessClient::stop_reading() {
  std::lock_guard lock(mu_);
  stop_reading_ = true;
}

// Does not heed paused_, so a paused test still drains the error output.
void HeadlessClient::stderr_reader() {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(err_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    stderr_.append(chunk, static_cast<size_t>(n));
    cv_.notify_all();
  }
  std::lock_guard lock(mu_);
  err_ended_ = true;
  cv_.notify_all();
}

std::string HeadlessClient::stderr_text() {
  std::lock_guard lock(mu_);
  return stderr_;
}

bool HeadlessClient::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return ready_ || ended_; }) && ready_;
}

JsonValue HeadlessClient::ready_line() {
  std::lock_guard lock(mu_);
  return ready_line_;
}

void HeadlessClient::pause_reading(bool paused) {
  std::lock_guard lock(mu_);
  paused_ = paused;
  cv_.notify_all();
}

std::vector<JsonValue> HeadlessClient::lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

// A child can be reaped only once, so the status is kept for later calls. Death by a signal gives
// 128 plus its number, as in a shell: SIGKILL (9) becomes 137.
std::optional<int> HeadlessClient::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      wait_stderr_end();
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

void HeadlessClient::send_line(const std::string& line) {
  if (in_fd_ < 0) return;
  // A program that has gone away makes the write fail with EPIPE; the SIGPIPE that comes with it would
  // kill this test process. It is held for this thread during the write and taken back if raised (not
  // ignored: the program started next would inherit an ignored signal).
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  std::string data = line + "\n";
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(in_fd_, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      // The zero timeout only collects a signal that is already pending; left there, it would be
      // delivered as soon as the old mask returns.
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &now) == SIGPIPE) {
      }
    }
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  // Restores the mask instead of unblocking SIGPIPE, as the caller may have had it blocked
  // already.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// The reader files answers by id whether or not anyone waits, so one that arrives before wait_id
// begins is still found.
std::optional<JsonValue> HeadlessClient::call(const std::string& cmd, const JsonValue& args,
                                              std::chrono::milliseconds timeout) {
  long long id = next_id();
  JsonValue req = JsonValue::object();
  req.set("id", static_cast<std::int64_t>(id));
  req.set("cmd", cmd);
  req.set("args", args);
  send_line(json_write(req));
  return wait_id(id, timeout);
}

std::optional<JsonValue> HeadlessClient::wait_id(long long id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return answers_.count(id) > 0 || ended_; })) return std::nullopt;
  auto it = answers_.find(id);
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

// Each wake-up scans events_ from the start and nothing is removed, so a second call with the same
// arguments gives the same event again. pred runs with mu_ held and must not call methods of this
// client that lock it.
std::optional<JsonValue> HeadlessClient::wait_event(const std::string& name,
                                                    std::chrono::milliseconds timeout,
                                                    const std::function<bool(const JsonValue&)>& pred) {
  std::unique_lock lock(mu_);
  std::optional<JsonValue> found;
  cv_.wait_for(lock, timeout, [&] {
    for (auto& [n, p] : events_)
      if (n == name && (!pred || pred(p))) {
        found = p;
        return true;
      }
    return ended_;
  });
  return found;
}

std::vector<JsonValue> HeadlessClient::events(const std::string& name) {
  std::lock_guard lock(mu_);
  std::vector<JsonValue> out;
  for (auto& [n, p] : events_)
    if (n == name) out.push_back(p);
  return out;
}

int HeadlessClient::close_and_wait(std::chrono::milliseconds timeout) {
  pause_reading(false);  // a program blocked on its output could not see its input end
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) break;
    // Checked after waitpid, so even a timeout of 0 collects a program that has already ended.
    // Past the deadline SIGKILL, which cannot be caught, lets the blocking wait finish.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  wait_stderr_end();
  return *status_;
}

void HeadlessClient::wait_stderr_end() {
  // The program has ended, but the reader thread may not have taken its last lines yet.
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(2), [&] { return err_ended_; });
}

// Reaps the child and records 137, so a later close_and_wait returns at once. Unlike the other
// ways to end, it does not wait for the rest of the error output.
void HeadlessClient::kill9() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    status_ = 128 + SIGKILL;
  }
  if (in_fd_ >= 0) {
    ::close(in_fd_);
    in_fd_ = -1;
  }
}

// The colon stops a key from matching a longer name. For "VmRSS:   1234 kB" stoll skips the blanks
// and stops before the unit, giving 1234.
std::int64_t HeadlessClient::status_kb(const std::string& key) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stoll(line.substr(key.size() + 1));
  return -1;
}

}  // namespace zv::testing
