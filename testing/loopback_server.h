// Test tool: the loopback HTTP server of testing/http_server.py, run as a child of the test. It
// serves the files of a folder with Range, and rules (statuses, redirects, cut, stalled, slow and long
// bodies) that a test changes between requests; every request it received can be read back.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-base/src/json/json_value.h"

namespace zv::testing {

class LoopbackServer {
 public:
  // Serves `root` (created when missing). The rules and the request log live in a folder of their own.
  // A server that cannot start fails the calling test (ok() is false).
  explicit LoopbackServer(std::filesystem::path root);
  ~LoopbackServer();  // stops the server and removes its own folder (never the served one)
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string base() const;
  // base() followed by `path` without its leading "/".
  std::string url(std::string_view path) const;
  const std::filesystem::path& root() const { return root_; }

  // Replaces the rules ({"routes": {...}}, see http_server.py); the next request reads them, with
  // their "times" counted from 0.
  void set_rules(std::string_view json_text);
  // Every request received so far, oldest first: {"method", "path", "headers"}.
  std::vector<JsonValue> requests() const;
  // The requests whose path (query included) is exactly `path`.
  std::vector<JsonValue> requests_for(std::string_view path) const;
  void clear_requests();

 private:
  std::filesystem::path root_;
  std::filesystem::path own_;
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int port_ = 0;
};

}  // namespace zv::testing
