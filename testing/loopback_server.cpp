/*
 * Runs an HTTP server as a child process and deals with it through two pipes and two files. The
 * constructor makes a private folder with empty rules and an empty log, forks, and takes the port
 * from the JSON line the child prints; port_ stays 0 if a step before that fails. After that,
 * set_rules replaces the rules file, while the request methods read or empty the log. The
 * destructor closes the child's input, waits for it to exit, and removes the private folder last.
 */
#include "testing/loopback_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"

namespace zv::testing {
namespace fs = std::filesystem;

namespace {

// The first line of the child's output, waiting at most 20 s (a loaded machine starts Python slowly).
std::string read_first_line(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 200 ms, so the deadline is looked at again even when the child prints
    // nothing.
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of file, a read error and the deadline all return what has arrived so far, perhaps
    // nothing; the constructor's JSON parse then finds no port.
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

}  // namespace

LoopbackServer::LoopbackServer(fs::path root) : root_(std::move(root)) {
  fs::create_directories(root_);
  std::string tmpl = (fs::temp_directory_path() / "zv-http-XXXXXX").string();
  // mkdtemp fills in the name in place, hence the writable string. On failure own_ stays empty,
  // and the destructor then removes nothing.
  if (::mkdtemp(tmpl.data()) == nullptr) return;
  own_ = tmpl;
  set_rules(R"({"routes": {}})");
  std::ofstream(own_ / "requests.jsonl").flush();

  std::vector<std::string> args = {ZV_PYTHON,
                                   "-B",
                                   ZV_HTTP_SERVER,
                                   "--root",
                                   root_.string(),
                                   "--rules",
                                   (own_ / "rules.json").string(),
                                   "--log",
                                   (own_ / "requests.jsonl").string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2], out[2];
  // dup2 clears O_CLOEXEC on the copies at 0 and 1, so the server keeps just those two ends. If it
  // also inherited in[1], it would hold its own input open and never see the end of it.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // Stored before the fork result is checked, so the destructor closes it after a failed fork too.
  in_fd_ = in[1];
  if (pid_ < 0) {
    ::close(out[0]);
    return;
  }
  const std::string line = read_first_line(out[0]);
  ::close(out[0]);
  auto v = json_parse(line);
  if (v.ok() && v.value().is_object()) {
    if (const JsonValue* p = v.value().find("port"); p && p->is_integer())
      port_ = static_cast<int>(json_i64(*p).value_or(0));
  }
}

LoopbackServer::~LoopbackServer() {
  if (in_fd_ >= 0) ::close(in_fd_);  // the server leaves at the end of its input
  if (pid_ > 0) {
    // 100 rounds of 20 ms give the server about 2 s to leave by itself; then it is killed, and the
    // blocking waitpid collects it so that no zombie stays.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        // Marks the child as collected: its number may be reused, so it must not be signalled
        // below.
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (!own_.empty()) {
    std::error_code ec;
    fs::remove_all(own_, ec);
  }
}

std::string LoopbackServer::base() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string LoopbackServer::url(std::string_view path) const {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return base() + std::string(path);
}

void LoopbackServer::set_rules(std::string_view json_text) {
  // Written beside and renamed: the server reads the rules at any moment.
  const fs::path tmp = own_ / "rules.json.tmp";
  {
    // The inner block closes the stream, which flushes it, before the rename makes the file
    // visible under its final name.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(json_text.data(), static_cast<std::streamsize>(json_text.size()));
  }
  fs::rename(tmp, own_ / "rules.json");
}

std::vector<JsonValue> LoopbackServer::requests() const {
  std::vector<JsonValue> out;
  std::ifstream f(own_ / "requests.jsonl", std::ios::binary);
  std::string line;
  while (std::getline(f, line)) {
    // A line that does not parse is skipped, for instance one only partly written at the moment of
    // reading.
    auto v = json_parse(line);
    if (v.ok()) out.push_back(std::move(v).value());
  }
  return out;
}

std::vector<JsonValue> LoopbackServer::requests_for(std::string_view path) const {
  std::vector<JsonValue> out;
  // requests() reads the log anew and returns its own vector, so the matches can be moved out of
  // it.
  for (auto& r : requests()) {
    const JsonValue* p = r.find("path");
    if (p && p->is_string() && p->as_string() == path) out.push_back(std::move(r));
  }
  return out;
}

void LoopbackServer::clear_requests() {
  std::ofstream(own_ / "requests.jsonl", std::ios::binary | std::ios::trunc).flush();
}

}  // namespace zv::testing
