// What the cache holds, as the settings page and the trim both count it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "app/src/core/storage_info.h"
#include "testing/temp_dir.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;

void write(const fs::path& p, std::size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << std::string(bytes, 'x');
}

TEST(CacheContents, OnlyTheMarkAtTheTopIsTheCachesOwn) {
  struct Case {
    const char* name;
    void (*lay)(const fs::path& cache, const fs::path& outside);
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {"mark alone", [](const fs::path& c, const fs::path&) { write(c / kCacheMarkName, 111); }, 0},
      {"mark and files",
       [](const fs::path& c, const fs::path&) {
         write(c / kCacheMarkName, 111);
         write(c / "peaks/a", 10);
         write(c / "peaks/b", 20);
       },
       30},
      // A file of that name in a sub-folder is contents like any other.
      {"deeper name",
       [](const fs::path& c, const fs::path&) {
         write(c / kCacheMarkName, 111);
         write(c / "peaks" / kCacheMarkName, 7);
       },
       7},
      // A mark that is a folder holds contents; a link is neither counted nor taken off.
      {"mark folder", [](const fs::path& c, const fs::path&) { write(c / kCacheMarkName / "x", 5); }, 5},
      {"mark link",
       [](const fs::path& c, const fs::path& out) {
         write(out / "big", 1000);
         write(c / "a", 3);
         fs::create_symlink(out / "big", c / kCacheMarkName);
       },
       3},
      {"missing cache", [](const fs::path&, const fs::path&) {}, 0},
  };
  for (const Case& k : cases) {
    TempDir root;
    const fs::path cache = root.path() / "cache";
    k.lay(cache, root.path() / "outside");
    EXPECT_EQ(cache_content_bytes(cache), k.bytes) << k.name;
    std::uint64_t listed = 0;
    for (const WalkedFile& f : cache_content_files(cache)) listed += f.size;
    EXPECT_EQ(listed, k.bytes) << k.name;
    EXPECT_EQ(storage_info_read(cache, root.path()).cache_bytes, static_cast<std::int64_t>(k.bytes))
        << k.name;
  }
}

}  // namespace
}  // namespace zv
