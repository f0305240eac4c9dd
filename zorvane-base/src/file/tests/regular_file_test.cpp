#include "zorvane-base/src/file/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, OnlyARegularFileLinksFollowedHasASize) {
  testing::TempDir dir;
  std::ofstream(dir / "file", std::ios::binary) << "12345";
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  const struct {
    const char* name;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"file", 5},
      {"link", 5},
      {"folder", std::nullopt},
      {"fifo", std::nullopt},
      {"dangling", std::nullopt},
      {"missing", std::nullopt},
      {"file/below", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(regular_file_size(dir / c.name), c.size) << c.name;
    EXPECT_EQ(regular_file_exists(dir / c.name), c.size.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace zv
