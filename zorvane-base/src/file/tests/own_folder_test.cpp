#include "zorvane-base/src/file/own_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// A folder is used as it is, a missing one is absent (and created on demand); a link to a folder, a
// dangling link, a file or a FIFO is refused by name and left as it was, nothing created through it.
TEST(OwnFolder, OnlyAFolderOfItsOwnIsUsed) {
  testing::TempDir dir;
  fs::create_directory(dir / "elsewhere");
  fs::create_directory(dir / "media");
  fs::create_symlink(dir / "elsewhere", dir / "linked");
  fs::create_symlink(dir / "gone", dir / "dangling");
  std::ofstream(dir / "file") << "x";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::optional<bool> present;  // nothing: refused
  } cases[] = {
      {"media", true},        {"missing", false},     {"linked", std::nullopt}, {"dangling", std::nullopt},
      {"file", std::nullopt}, {"fifo", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AppResult<bool> present = own_folder_present(dir / c.name);
    const AppResult<void> created = own_folder_create(dir / c.name);
    if (c.present) {
      ASSERT_TRUE(present.ok()) << apperror_display(present.error());
      EXPECT_EQ(present.value(), *c.present);
      ASSERT_TRUE(created.ok()) << apperror_display(created.error());
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / c.name)));
    } else {
      const AppError want =
          app_error_new("io.error", "« " + std::string(c.name) + " » n'est pas un dossier ordinaire");
      ASSERT_FALSE(present.ok());
      EXPECT_EQ(present.error(), want);
      ASSERT_FALSE(created.ok());
      EXPECT_EQ(created.error(), want);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "gone")));
  EXPECT_TRUE(fs::is_symlink(dir / "linked"));

  // Missing parents are made too; a parent that is a file is the system's error.
  EXPECT_TRUE(own_folder_create(dir / "a" / "b").ok());
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  const AppResult<void> below_file = own_folder_create(dir / "file" / "sub");
  ASSERT_FALSE(below_file.ok());
  EXPECT_EQ(below_file.error().code, "io.error");
}

}  // namespace
}  // namespace zv
