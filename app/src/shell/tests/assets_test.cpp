// The page's files: the lookup and its fallbacks, the policy header, and the embedded
// table against the front end's build folder.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/src/shell/assets.h"
#include "app/src/shell/csp.h"
#include "app/src/shell/tests/shell_test_files.h"

namespace zv::shell {
namespace {
namespace fs = std::filesystem;

using test::read_file;

std::string sha256_source(const std::string& bytes) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  unsigned char b64[64];
  const int len = EVP_EncodeBlock(b64, md, 32);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), len) + "'";
}

// A table of keys only: which key answers is what the lookup decides.
AssetSource keys_only(std::vector<std::string> keys) {
  AssetSource s;
  s.find = [keys = std::move(keys)](std::string_view k) -> std::optional<EmbeddedFile> {
    for (const auto& key : keys)
      if (key == k) return EmbeddedFile{key, {}, 0, {}, {}};
    return std::nullopt;
  };
  return s;
}

TEST(Assets, LookupFallsBackToThePage) {
  const AssetSource s =
      keys_only({"/index.html", "/assets/a-12345678.js", "/guide.html", "/docs/index.html", "/a b.txt"});
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/projets", "/index.html"},
      {"/assets/", "/index.html"},  // "/assets": no entry, no .html, no index: the page
      {"/assets/a-12345678.js", "/assets/a-12345678.js"},
      {"/assets/a-12345678.js/", "/assets/a-12345678.js"},  // one trailing "/" goes
      {"/guide", "/guide.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/a%20b.txt", "/a b.txt"},  // escapes are decoded
      {"/a%2", "/index.html"},     // a malformed one names nothing
      {"/assets/%2e%2e/index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    auto f = asset_lookup(s, c.path);
    ASSERT_TRUE(f) << c.path;
    EXPECT_EQ(f->key, c.key) << c.path;
  }
  EXPECT_FALSE(asset_lookup(keys_only({"/other"}), "/x"));
  EXPECT_EQ(asset_response(keys_only({"/other"}), "/x").status, 500);
}

TEST(Assets, PolicyHeader) {
  EXPECT_EQ(kContentSecurityPolicy.size(), 318u);
  const std::string_view scripts[] = {"'sha256-A'", "'sha256-B'"};
  const std::string_view inline_scripts[] = {"'sha256-C'"};
  const std::string_view styles[] = {"'sha256-D'"};
  EXPECT_EQ(csp_header_value(kContentSecurityPolicy, {}, {}, {}), kContentSecurityPolicy);
  const std::string with_hashes = csp_header_value(kContentSecurityPolicy, scripts, {}, {});
  EXPECT_EQ(
      with_hashes,
      "default-src 'self'; script-src 'self' zorvane-module: http://zorvane-module.localhost 'sha256-A' "
      "'sha256-B'; img-src 'self' asset: http://asset.localhost zorvane-module: "
      "http://zorvane-module.localhost data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' "
      "data:; media-src 'self' blob:; connect-src 'self' ipc: http://ipc.localhost");
  EXPECT_EQ(
      csp_header_value(kContentSecurityPolicy, scripts, inline_scripts, styles),
      "default-src 'self'; script-src 'self' zorvane-module: http://zorvane-module.localhost 'sha256-A' "
      "'sha256-B' 'sha256-C'; img-src 'self' asset: http://asset.localhost zorvane-module: "
      "http://zorvane-module.localhost data: blob:; style-src 'self' 'unsafe-inline' 'sha256-D'; font-src "
      "'self' data:; media-src 'self' blob:; connect-src 'self' ipc: http://ipc.localhost");
  // A directive that gets sources gets 'self' first; one that is missing is added.
  EXPECT_EQ(csp_header_value("script-src zorvane-module:", scripts, {}, styles),
            "script-src 'self' zorvane-module: 'sha256-A' 'sha256-B'; style-src 'self' 'sha256-D'");
}

// The page carries the policy with the script hashes of the notices chunk and the bundle, in that order
// (every file's bytes through the program: program_dump_asset_test).
TEST(Assets, ThePagePolicyHashesTheBuildsScripts) {
  const fs::path dist = ZV_UI_DIST;
  std::string notices, bundle;
  for (const auto& e : fs::directory_iterator(dist / "assets")) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("notices-") && name.ends_with(".js")) notices = read_file(e.path());
    if (name.starts_with("index-") && name.ends_with(".js")) bundle = read_file(e.path());
  }
  ASSERT_FALSE(notices.empty());
  ASSERT_FALSE(bundle.empty());
  const SchemeResponse page = asset_response(embedded_assets(), "/");
  const std::string scripts = "script-src 'self' zorvane-module: http://zorvane-module.localhost " +
                              sha256_source(notices) + " " + sha256_source(bundle) + ";";
  EXPECT_NE(page.headers.at("Content-Security-Policy").find(scripts), std::string::npos);
  EXPECT_EQ(std::string(page.body.begin(), page.body.end()), read_file(dist / "index.html"));
}

TEST(Assets, DecompressionChecksTheSize) {
  const AssetSource& real = embedded_assets();
  auto page = real.find("/index.html");
  ASSERT_TRUE(page);
  EmbeddedFile wrong = *page;
  wrong.plain_size += 1;
  EXPECT_FALSE(asset_decompress(wrong));
  wrong = *page;
  wrong.brotli = wrong.brotli.substr(0, wrong.brotli.size() / 2);
  EXPECT_FALSE(asset_decompress(wrong));
}

}  // namespace
}  // namespace zv::shell
