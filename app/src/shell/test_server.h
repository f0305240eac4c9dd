// Test builds only: the browser test mode (`zorvane --headless --serve 127.0.0.1:0`). One HTTP server on
// the loopback address serves what the window would show, so a browser can run the real page against the
// real back end:
//   /…                                 the application origin (the embedded front end, with its policy)
//   /__zorvane/bootstrap.js            the page's bridge, for the browser to inject before the page runs
//   /__zorvane/asset/<token>/<path>    the asset scheme (the path encoded as one component, then once more
//                                      for the address's own decoding)
//   /__zorvane/module/<id>/<file>      the module scheme
//   /__zorvane/ipc?token=<token>       a WebSocket per page: requests in, answers and events out
// Every request must name the server as its Host ("127.0.0.1:<port>") and come from a loopback address;
// the WebSocket also needs the token and the server's own Origin, and the asset route the token. No
// answer of the IPC or asset routes carries Access-Control-Allow-Origin. The server runs on its own
// thread ("shell-serve") with its own GLib main context.
#pragma once

#include <memory>
#include <string>

#include "app/src/shell/app_handle.h"
#include "app/src/shell/assets.h"
#include "app/src/shell/ipc.h"
#include "app/src/shell/page_channel.h"
#include "app/src/shell/router.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv::shell {

struct TestServerParts {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<PageHub> hub;
  const ShellRouter* router = nullptr;  // lives as long as the program
  SchemeHandler module_scheme;
  const AssetSource* assets = nullptr;
};

class TestServer {
 public:
  // `address` must be "127.0.0.1:<port>" (0 picks a free port). The error says why it cannot serve.
  static zv::Result<std::unique_ptr<TestServer>, std::string> start(const std::string& address,
                                                                    TestServerParts parts);
  ~TestServer();

  const std::string& url() const;    // "http://127.0.0.1:<port>/"
  const std::string& token() const;  // 32 lower-case hexadecimal digits

  struct Impl;

 private:
  explicit TestServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The test mode's token: 16 random bytes as hexadecimal text.
std::string test_server_token();

}  // namespace zv::shell
