#include "zorvane-base/src/file/folder_swap.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The new folder takes the place of the old one or of none; what a killed swap left aside goes first;
// a staging folder that cannot move in leaves the old folder where it was.
TEST(FolderSwap, TheNewFolderMovesInAndTheOldOneIsKeptUntilItHas) {
  const struct {
    const char* name;
    bool old_folder;
    bool leftover_aside;
    bool staging;
  } cases[] = {
      {"over an old folder", true, false, true},
      {"where there was none", false, false, true},
      {"with a killed swap's aside left", true, true, true},
      {"without a staging folder", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path target = dir / "ffmpeg";
    const fs::path staging = dir / "ffmpeg.staging";
    const fs::path aside = dir / "ffmpeg.previous";
    if (c.old_folder) {
      fs::create_directory(target);
      std::ofstream(target / "old") << "old";
    }
    if (c.leftover_aside) {
      fs::create_directories(aside / "deep");
      std::ofstream(aside / "deep" / "left") << "left";
    }
    if (c.staging) {
      fs::create_directory(staging);
      std::ofstream(staging / "new") << "new";
    }
    const AppResult<void> r = folder_swap_in(staging, target, aside);
    if (c.staging) {
      ASSERT_TRUE(r.ok()) << apperror_display(r.error());
      EXPECT_EQ(text_of(target / "new"), "new");
      EXPECT_FALSE(fs::exists(target / "old"));
      EXPECT_FALSE(fs::exists(staging));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().code, "io.error");
      EXPECT_TRUE(r.error().params.count("detail"));
      EXPECT_EQ(text_of(target / "old"), "old");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
  }
}

}  // namespace
}  // namespace zv
