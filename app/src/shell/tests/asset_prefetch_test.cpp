// The page's first files made ahead: which paths a page names, and that each answer made ahead is the
// one a request would have got, handed out once.
#include "app/src/shell/asset_prefetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::shell {
namespace {

std::vector<std::string> header_lines(const HeaderList& headers) {
  std::vector<std::string> out;
  for (const auto& [name, value] : headers) out.push_back(name + ": " + value);
  return out;
}

TEST(AssetPrefetch, NamedPathsAreThePagesOwnSrcThenHref) {
  struct Case {
    const char* html;
    std::vector<std::string> paths;
  } cases[] = {
      {R"(<script type="module" crossorigin src="/assets/index-a.js"></script>)"
       R"(<link rel="stylesheet" crossorigin href="/assets/index-b.css">)"
       R"(<link rel="preload" href="/assets/f-c.woff2" as="font">)",
       {"/assets/index-a.js", "/assets/index-b.css", "/assets/f-c.woff2"}},
      // The bundle first even when the head names the stylesheet before it.
      {R"(<link rel="stylesheet" href="/a.css"><script src="/a.js"></script>)", {"/a.js", "/a.css"}},
      // Another origin, a relative path, a fragment link: none of them is a file of this one.
      {R"(<a href="//cdn.example/x.js"></a><img src="x.png"><a href="#/projets"></a><a href="https://x/y">)",
       {}},
      // Each path once; an attribute whose value never ends names nothing.
      {R"(<link href="/a.css"><link href="/a.css"><script src="/b.js)", {"/a.css"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(AssetPrefetch::named_paths(c.html), c.paths) << c.html;
}

TEST(AssetPrefetch, EachAnswerIsTheRequestsOwnAndIsHandedOutOnce) {
  const AssetSource& source = embedded_assets();
  auto prefetch = AssetPrefetch::start(source, "/index.html");
  const SchemeResponse page = asset_response(source, "/index.html");
  const std::vector<std::string> named =
      AssetPrefetch::named_paths(std::string(page.body.begin(), page.body.end()));
  ASSERT_GE(named.size(), 2u);  // the bundle and the stylesheet at least
  std::vector<std::string> paths = {"/index.html"};
  paths.insert(paths.end(), named.begin(), named.end());
  for (const std::string& path : paths) {
    auto ahead = prefetch->take(path);
    ASSERT_TRUE(ahead) << path;
    const SchemeResponse asked = asset_response(source, path);
    EXPECT_EQ(ahead->status, 200) << path;
    EXPECT_EQ(header_lines(ahead->headers), header_lines(asked.headers)) << path;
    EXPECT_TRUE(ahead->body == asked.body) << path;
    EXPECT_FALSE(prefetch->take(path)) << path << " handed out twice";
    EXPECT_FALSE(prefetch->take_ready(path)) << path << " handed out twice";
  }
  // A file the page does not name is made at its request, as is a path with another spelling.
  EXPECT_FALSE(prefetch->take("/assets/none.js"));
  EXPECT_FALSE(prefetch->take_ready("/"));
}

TEST(AssetPrefetch, APageThatIsNotThereNamesNothing) {
  AssetSource empty;
  empty.find = [](std::string_view) -> std::optional<EmbeddedFile> { return std::nullopt; };
  auto prefetch = AssetPrefetch::start(empty, "/index.html");
  // The failed answer is handed out as a request would have got it, and nothing else was made.
  auto ahead = prefetch->take("/index.html");
  ASSERT_TRUE(ahead);
  EXPECT_EQ(ahead->status, 500);
  EXPECT_FALSE(prefetch->take("/assets/index-a.js"));
}

}  // namespace
}  // namespace zv::shell
