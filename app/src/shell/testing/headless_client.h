// Test tool: runs the real program as `zorvane --headless` in an isolated home (temporary ZORVANE_HOME,
// HOME, XDG_* folders) and talks to it as the front end does: one JSON request per line, answers
// matched by id, events collected on the side.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/src/shell/testing/small_disk.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv::testing {

class HeadlessClient {
 public:
  struct Options {
    std::filesystem::path program;  // the zorvane executable
    std::filesystem::path home{};   // reused when set (a restart over the same data); else a new temp dir
    std::map<std::string, std::string> env{};  // extra variables
    std::vector<std::string> args{};           // after --headless ("--serve", "127.0.0.1:0")
    bool small_output_pipe = false;            // one page of pipe buffer, so a paused reader blocks soon
    // The most bytes the program may write into one file (RLIMIT_FSIZE): the write that passes it ends
    // the program (SIGXFSZ, no core), as a kill at that point of its writing would.
    std::optional<std::uint64_t> file_size_limit{};
    // A folder that the program (and its children) sees as a file system of that size (small_disk.h).
    std::optional<SmallDisk> small_disk{};
  };
  explicit HeadlessClient(Options opts);
  ~HeadlessClient();  // closes the input, waits for the exit (kills after 20 s), keeps the home unless owned

  // Waits for {"ready":true}; false when the program ended or said nothing in time.
  bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The ready line as it came (the test mode adds "url" and "token").
  JsonValue ready_line();
  // Stops taking the program's output (it piles up in the pipe, then in the program) or resumes.
  void pause_reading(bool paused);
  // Closes the read end of the program's output once the next chunk has come (a front end going away
  // while the program runs): its next write finds no reader.
  void stop_reading();
  // Every line of the output in arrival order (answers, events, the ready line).
  std::vector<JsonValue> lines();
  // Waits until the program has ended by itself; its exit status, or nothing in time. Once it has ended,
  // what it wrote to its error output is all in stderr_text() (a child that keeps the pipe open is
  // waited for at most 2 s).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Sends {"id":n,"cmd":name,"args":args} and waits for the line with that id.
  std::optional<JsonValue> call(const std::string& cmd, const JsonValue& args = JsonValue::object(),
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Sends a raw line (for malformed requests and scheme requests).
  void send_line(const std::string& line);
  std::optional<JsonValue> wait_id(long long id,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits until an event with that name (and, when given, a payload passing `pred`) has arrived since
  // the start; answers its payload.
  std::optional<JsonValue> wait_event(const std::string& name, std::chrono::milliseconds timeout,
                                      const std::function<bool(const JsonValue&)>& pred = nullptr);
  std::vector<JsonValue> events(const std::string& name);

  // Closes the input (the window closes) and waits for the exit status; the error output is then whole,
  // as after wait_exit.
  int close_and_wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void kill9();  // SIGKILL, as a crash would

  const std::filesystem::path& home() const { return home_; }
  pid_t pid() const { return pid_; }
  // A path as the running program sees it: inside its small disk, when it has one.
  std::filesystem::path seen(const std::filesystem::path& p) const { return seen_by(pid_, p); }
  // A figure of the program's /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when it is not there.
  std::int64_t status_kb(const std::string& key) const;
  std::filesystem::path data_root() const { return home_ / "zorvane-home"; }
  std::string stderr_text();
  long long next_id() { return ++last_id_; }

 private:
  void reader();
  void stderr_reader();
  void wait_stderr_end();  // after the exit: the error output read to its end (at most 2 s)

  std::filesystem::path home_;
  bool owns_home_ = false;
  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::thread reader_, err_reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false, ended_ = false, paused_ = false, err_ended_ = false, stop_reading_ = false;
  JsonValue ready_line_;
  std::vector<JsonValue> lines_;
  std::map<long long, JsonValue> answers_;
  std::vector<std::pair<std::string, JsonValue>> events_;
  std::string stderr_;
  long long last_id_ = 0;
  std::optional<int> status_;
};

}  // namespace zv::testing
