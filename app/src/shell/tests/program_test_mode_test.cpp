// The browser test mode of the real program: who it answers, and what it serves on each route. The
// page's own traffic over its WebSocket is exercised by the browser tests (ui/e2e).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/src/shell/testing/headless_client.h"
#include "app/src/shell/testing/http_probe.h"
#include "app/src/shell/tests/shell_test_files.h"
#include "testing/needs_test_hooks.h"
#include "zorvane-base/src/json/json_value.h"
#include "zorvane/test_hooks.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::HeadlessClient;
using testing::http_exchange;
using testing::http_get;

#ifdef ZORVANE_TEST_HOOKS

using shell::test::read_file;

// The bridge encodes an asset path twice (once for the address's own decoding).
std::string encode(const std::string& path) {
  // One call encodes once. The tests nest two calls to get the form the asset route accepts, and
  // use a single call where a refusal is expected.
  return shell::test::encode_component(path);
}

// Starts a fresh program for each test and keeps what its ready line announced: the port and the
// token. The tests then talk to it over plain HTTP, so they depend on SetUp having read both.
struct Served : ::testing::Test {
  std::unique_ptr<HeadlessClient> app;
  int port = 0;
  std::string token;

  void SetUp() override {
    // Port 0 lets the system pick a free port, so the real one is known only from the ready line.
    HeadlessClient::Options o{ZV_PROGRAM, {}, {}, {"--serve", "127.0.0.1:0"}};
    app = std::make_unique<HeadlessClient>(o);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with port 0 or
    // an empty token.
    ASSERT_TRUE(app->wait_ready()) << app->stderr_text();
    const JsonValue ready = app->ready_line();
    ASSERT_TRUE(ready.find("url") && ready.find("token")) << app->stderr_text();
    const std::string url = ready.find("url")->as_string();
    token = ready.find("token")->as_string();
    port = testing::url_port(url);
    // Rebuilding the address from the parsed port pins the rest of it: the scheme, the numeric
    // host and the final slash.
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(token.size(), 32u);
    // Lowercase hex digits need no escaping, so the tests can paste the token into a query or a
    // path as it is.
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // A WebSocket handshake of /__zorvane/ipc with the given query, Origin and Host.
  std::optional<testing::HttpReply> upgrade(const std::string& query, const std::string& origin,
                                            const std::string& host_header) {
    // The query is appended as given, question mark included: "?token=..." or nothing at all.
    std::string req = "GET /__zorvane/ipc" + query + " HTTP/1.1\r\nHost: " + host_header +
                      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // An empty origin leaves the header out altogether, which is the "no Origin" case, rather than
    // sending it with an empty value.
    if (!origin.empty()) req += "Origin: " + origin + "\r\n";
    return http_exchange(port, req + "\r\n");
  }
};

TEST_F(Served, ThePageAndItsBridge) {
  auto page = http_get(port, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->headers["content-type"], "text/html");
  // Only this part of the policy is looked for; the full text is compared in the --dump-asset
  // test.
  EXPECT_NE(page->headers["content-security-policy"].find("connect-src 'self' ipc: http://ipc.localhost"),
            std::string::npos);
  EXPECT_EQ(page->body, read_file(fs::path(ZV_UI_DIST) / "index.html"));
  // A path with no file behind it gets the page itself, as it does at the application's own
  // origin.
  auto route = http_get(port, "/projets");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->body, page->body);

  auto bridge = http_get(port, "/__zorvane/bootstrap.js");
  ASSERT_TRUE(bridge);
  EXPECT_EQ(bridge->status, 200);
  EXPECT_EQ(bridge->headers["content-type"], "text/javascript");
  EXPECT_EQ(bridge->body, read_file(fs::path(ZV_TEST_SOURCE_DIR) / "bootstrap.js"));
  EXPECT_EQ(bridge->body.find(token), std::string::npos);  // the secret never travels in a public answer

  // The page fallback does not extend to this prefix: an unknown name under /__zorvane/ is a 404,
  // where /projets gets the page.
  auto unknown = http_get(port, "/__zorvane/other");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  auto posted = http_exchange(port, "POST / HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 405);
}

TEST_F(Served, RefusesWhatDoesNotComeFromItsOwnPage) {
  const std::string origin = "http://" + host();
  const std::string q = "?token=" + token;
  // Each refused row changes one thing in the first, accepted handshake. The 101 of that first row
  // shows that a 403 below comes from the changed part and not from a malformed request.
  struct Case {
    const char* what;
    std::string query, origin, host;
    int status;
  } cases[] = {
      {"the page's own handshake", q, origin, host(), 101},
      {"no token", "", origin, host(), 403},
      {"a wrong token", "?token=" + std::string(32, '0'), origin, host(), 403},
      {"a token cut short", q.substr(0, q.size() - 1), origin, host(), 403},
      {"no Origin", q, "", host(), 403},
      {"a foreign Origin", q, "http://evil.example", host(), 403},
      {"another port's Origin", q, "http://127.0.0.1:1", host(), 403},
      {"localhost for 127.0.0.1", q, "http://localhost:" + std::to_string(port), host(), 403},
      {"a foreign Host", q, origin, "evil.example", 403},
      {"a rebinding Host", q, origin, "localhost:" + std::to_string(port), 403},
  };
  for (const auto& c : cases) {
    auto r = upgrade(c.query, c.origin, c.host);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    // Checked on the accepted handshake too: no answer of this route opens itself to other
    // origins.
    EXPECT_EQ(r->headers.count("access-control-allow-origin"), 0u) << c.what;
  }
  // The Host check is not limited to the WebSocket route: a plain GET of the page with a foreign
  // Host gets 403 as well.
  auto foreign_page =
      http_exchange(port, "GET / HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(foreign_page);
  EXPECT_EQ(foreign_page->status, 403);
  // The line reaches the reader thread a moment after the answer: wait for it, within bounds.
  bool logged = false;
  // At most 500 waits of 20 ms, about 10 seconds, and it ends as soon as the text is found.
  for (int i = 0; i < 500 && !logged; ++i) {
    logged = app->stderr_text().find("foreign Origin") != std::string::npos;
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(logged) << app->stderr_text();
}

TEST_F(Served, TheAssetRouteServesTheScopeToTheTokenOnly) {
  // ZORVANE_HOME moves the data root, and the covers folder with it: its covers are in the scope.
  const fs::path covers = app->data_root() / "covers";
  // The test does not create this folder: it has to exist once the program is ready.
  ASSERT_TRUE(fs::is_directory(covers));
  // The 8 bytes of the PNG signature and the 5 of "image" make 13, the total the range answers
  // below rely on.
  std::ofstream(covers / "c0ffee.png", std::ios::binary) << "\x89PNG\r\n\x1a\nimage";
  // This file exists below the covers folder and is still refused further down: the scope takes
  // the folder's own files, not those of its subfolders.
  fs::create_directories(covers / "sub");
  std::ofstream(covers / "sub" / "deep.png") << "deep";
  std::ofstream(app->home() / "elsewhere.png") << "elsewhere";
  const std::string cover = encode(encode((covers / "c0ffee.png").string()));

  auto ok = http_get(port, "/__zorvane/asset/" + token + "/" + cover);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->headers["content-type"], "image/png");
  EXPECT_EQ(ok->body, std::string("\x89PNG\r\n\x1a\nimage", 13));
  EXPECT_EQ(ok->headers.count("access-control-allow-origin"), 0u);

  // Range bounds are inclusive and count from 0: bytes 1 to 3 of the 13 are "PNG", just after the
  // first signature byte.
  auto part = http_get(port, "/__zorvane/asset/" + token + "/" + cover, "Range: bytes=1-3\r\n");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "PNG");
  EXPECT_EQ(part->headers["content-range"], "bytes 1-3/13");
  // The last valid offset is 12, so a range starting at 13 has nothing to give and gets 416
  // instead of an empty 206.
  auto past = http_get(port, "/__zorvane/asset/" + token + "/" + cover, "Range: bytes=13-\r\n");
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);

  // Wrong token, path outside the scope and wrong encoding all end in the same 403 with an empty
  // body, so the answer does not tell which check refused. The files named here were created
  // above, so a refusal is not merely a missing file.
  for (const std::string& target : {
           "/__zorvane/asset/" + std::string(32, 'f') + "/" + cover,  // another token
           "/__zorvane/asset/" + cover,                               // none
           "/__zorvane/asset/" + token + "/" + encode(encode((covers / "sub" / "deep.png").string())),
           "/__zorvane/asset/" + token + "/" + encode(encode((app->home() / "elsewhere.png").string())),
           "/__zorvane/asset/" + token + "/" + encode(encode(covers.string() + "/../../elsewhere.png")),
           "/__zorvane/asset/" + token + "/" + encode(covers.string()) + "%252F%252e%252e%252Felsewhere.png",
           "/__zorvane/asset/" + token + "/" + encode((covers / "c0ffee.png").string()),  // encoded once only
           "/__zorvane/asset/" + token + (covers / "c0ffee.png").string(),                // raw slashes
       }) {
    auto r = http_get(port, target);
    ASSERT_TRUE(r) << target;
    EXPECT_EQ(r->status, 403) << target;
    EXPECT_TRUE(r->body.empty()) << target;
  }
  // A ".." the address itself spells is refused by the HTTP layer before the scope sees it.
  auto climbing =
      http_get(port, "/__zorvane/asset/" + token + "/" + encode(covers.string()) + "%2F..%2Felsewhere.png");
  ASSERT_TRUE(climbing);
  EXPECT_EQ(climbing->status, 400);
}

TEST_F(Served, TheModuleRouteIsTheModuleScheme) {
  // No module is installed: the scheme's handler answers for the file it was asked.
  auto r = http_get(port, "/__zorvane/module/demo/app.js?v=1.0.0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

TEST(TestMode, ServesOnTheLoopbackAddressOnly) {
  // In turn: all interfaces, a name instead of the number, no port, a port above 65535, and the
  // IPv6 loopback. Each must stop the program with status 1 before it gets ready, and the message
  // must state the accepted form.
  for (const char* address : {"0.0.0.0:0", "localhost:0", "127.0.0.1", "127.0.0.1:99999", "[::1]:0"}) {
    HeadlessClient app({ZV_PROGRAM, {}, {}, {"--serve", address}});
    EXPECT_FALSE(app.wait_ready()) << address;
    EXPECT_EQ(app.wait_exit(std::chrono::seconds(20)), std::optional<int>(1)) << address;
    EXPECT_NE(app.stderr_text().find("127.0.0.1:<port> only"), std::string::npos) << app.stderr_text();
  }
}

#else
// Takes the place of the whole fixture in a build without the test hooks, where none of the tests
// above are compiled.
TEST(TestMode, NeedsTheTestBuild) {
  ZV_NEEDS_TEST_HOOKS("the browser test mode (--serve)");
}
#endif

}  // namespace
}  // namespace zv
