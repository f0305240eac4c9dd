// The asset scope: only regular files directly in an allowed folder, however the path is written, with
// byte ranges.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/src/shell/asset_scope.h"
#include "app/src/shell/tests/shell_test_files.h"

namespace zv::shell {
namespace {
namespace fs = std::filesystem;

using test::encode_component;
std::string encode(const std::string& path) {
  return encode_component(path);
}

struct Scope : ::testing::Test {
  fs::path root;
  fs::path covers;
  AppHandle app{nullptr, std::make_shared<ManagedState>(), "com.zorvane.test"};

  void SetUp() override {
    char tmpl[] = "/tmp/zv-scope-XXXXXX";
    root = ::mkdtemp(tmpl);
    covers = root / "covers";
    fs::create_directories(covers / "sub");
    std::ofstream(covers / "abc.png", std::ios::binary) << "\x89PNG\r\n\x1a\n0123456789";
    std::ofstream(covers / "sub" / "deep.png") << "deep";
    std::ofstream(covers / "%2e%2e") << "odd name";
    std::ofstream(root / "secret.txt") << "secret";
    fs::create_symlink(root / "secret.txt", covers / "link.png");
    fs::create_directory_symlink(covers / "sub", covers / "dirlink");
    ASSERT_EQ(::mkfifo((covers / "fifo.png").c_str(), 0600), 0);
    ASSERT_TRUE(app.allow_asset_directory(covers, false));
  }
  void TearDown() override { fs::remove_all(root); }

  SchemeResponse get(const std::string& encoded, std::optional<std::string_view> range = std::nullopt) {
    return asset_scope_response(app, encoded, range);
  }
};

TEST_F(Scope, ServesOnlyRegularFilesDirectlyInTheFolder) {
  const SchemeResponse ok = get(encode((covers / "abc.png").string()));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), std::string("\x89PNG\r\n\x1a\n0123456789", 18));
  EXPECT_EQ(ok.headers.at("Content-Type"), "image/png");
  EXPECT_EQ(ok.headers.count("Access-Control-Allow-Origin"), 0u);
  // A file whose name is "%2e%2e" is just a file.
  EXPECT_EQ(get(encode((covers / "%2e%2e").string())).status, 200);

  const std::string c = covers.string();
  const std::string refused[] = {
      encode(c + "/sub/deep.png"),               // below the folder
      encode((root / "secret.txt").string()),    // elsewhere
      encode(c + "/../secret.txt"),              // climbing
      encode(c + "/sub/../abc.png"),             // climbing back in is still climbing
      encode(c) + "%2F%252e%252e%2Fsecret.txt",  // decoded once it names "%2e%2e/secret.txt", never ".."
      encode(c + "/link.png"),                   // a link out of the folder
      encode(c + "/dirlink/deep.png"),           // through a linked folder
      encode(c + "/fifo.png"),                   // not a regular file (and must not block)
      encode(c + "/missing.png"),
      encode(c),                       // the folder itself
      encode(c + "/abc.png") + "%00",  // NUL
      c + "/abc.png",                  // not one encoded component: a raw "/"
      encode(c + "/abc.png") + "%zz",  // malformed escape
      encode("covers/abc.png"),        // not absolute
  };
  for (const auto& e : refused) {
    const SchemeResponse r = get(e);
    EXPECT_EQ(r.status, 403) << e;
    EXPECT_TRUE(r.body.empty()) << e;
  }
}

TEST_F(Scope, AFolderOpenedWithItsSubfoldersStillKeepsLinksIn) {
  ASSERT_TRUE(app.allow_asset_directory(root / "covers" / "sub", true));
  EXPECT_EQ(get(encode((covers / "sub" / "deep.png").string())).status, 200);
  EXPECT_EQ(get(encode((covers / "dirlink" / "deep.png").string())).status, 403);  // lexically outside
}

TEST_F(Scope, ByteRanges) {
  const std::string path = encode((covers / "abc.png").string());
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    std::string body;
  } cases[] = {
      {"bytes=0-3", 206, "bytes 0-3/18", "\x89PNG"},
      {"bytes=8-", 206, "bytes 8-17/18", "0123456789"},
      {"bytes=-2", 206, "bytes 16-17/18", "89"},
      {"bytes=10-100", 206, "bytes 10-17/18", "23456789"},
      {"bytes=17-17", 206, "bytes 17-17/18", "9"},
      {"bytes=18-", 416, "bytes */18", ""},
      {"bytes=-0", 416, "bytes */18", ""},
      {"bytes=5-2", 200, nullptr, std::string("\x89PNG\r\n\x1a\n0123456789", 18)},  // invalid: ignored
      {"bytes=0-1,4-5", 200, nullptr,
       std::string("\x89PNG\r\n\x1a\n0123456789", 18)},  // several: the whole file
      {"items=0-3", 200, nullptr, std::string("\x89PNG\r\n\x1a\n0123456789", 18)},
  };
  for (const auto& c : cases) {
    const SchemeResponse r = get(path, c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body) << c.range;
    if (c.content_range)
      EXPECT_EQ(r.headers.at("Content-Range"), c.content_range) << c.range;
    else
      EXPECT_EQ(r.headers.count("Content-Range"), 0u) << c.range;
  }
  // A range outside the scope is refused like any other request.
  EXPECT_EQ(get(encode((root / "secret.txt").string()), "bytes=0-1").status, 403);
}

}  // namespace
}  // namespace zv::shell
