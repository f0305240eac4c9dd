// The streaming atomic writer: the target is untouched until the commit, whole after it; whatever fails
// or is dropped leaves no temporary, and a target that cannot take a file is refused before one exists.
#include "zorvane-base/src/file/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/file_text.h"
#include "testing/folder_names.h"
#include "testing/special_files.h"
#include "testing/temp_dir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::TempDir;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(AtomicFile, TheTargetChangesOnlyAtTheCommitAndWhole) {
  TempDir d;
  const fs::path target = d.path() / "mix.wav";
  std::ofstream(target) << "old";
  std::vector<fs::path> noted;
  auto made = AtomicFile::create(target, ".part", 0644, [&](const fs::path& p) { noted.push_back(p); });
  ASSERT_TRUE(made.ok());
  AtomicFile file = std::move(made).value();
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0], file.temporary_path());
  EXPECT_EQ(file.temporary_path().parent_path(), d.path());
  EXPECT_TRUE(file.temporary_path().filename().string().starts_with("mix.wav."));
  EXPECT_TRUE(file.temporary_path().filename().string().ends_with(".part"));

  ASSERT_TRUE(file.write(std::string_view("HEAD")).ok());
  ASSERT_TRUE(file.write(bytes_of("-body-")).ok());
  ASSERT_TRUE(file.write(std::string_view("tail")).ok());
  ASSERT_TRUE(file.write_at(0, bytes_of("head")).ok());  // appends still go to the end
  ASSERT_TRUE(file.write(std::string_view("!")).ok());
  EXPECT_EQ(file_text(target), "old");

  ASSERT_TRUE(file.commit().ok());
  EXPECT_EQ(file_text(target), "head-body-tail!");
  EXPECT_EQ(testing::folder_names(d.path()), std::vector<std::string>{"mix.wav"});
  EXPECT_EQ(file.fd(), -1);
  auto again = file.commit();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "io.error");
  EXPECT_EQ(file_text(target), "head-body-tail!");
}

TEST(AtomicFile, DroppedOrFailedLeavesTheTargetAndNoTemporary) {
  TempDir d;
  const fs::path target = d.path() / "archive.zip";
  std::ofstream(target) << "old";
  {
    auto file = AtomicFile::create(target, ".tmp");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.value().write(std::string_view("half")).ok());
    // A move hands the temporary over: only one of the two removes it.
    AtomicFile moved = std::move(file).value();
    EXPECT_EQ(testing::folder_names(d.path()).size(), 2u);
  }
  EXPECT_EQ(file_text(target), "old");
  EXPECT_EQ(testing::folder_names(d.path()), std::vector<std::string>{"archive.zip"});

  // A missing folder: nothing is created.
  auto missing = AtomicFile::create(d.path() / "no" / "x.zip", ".tmp");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "io.error");
  EXPECT_FALSE(fs::exists(d.path() / "no"));
}

// A folder or a special file is refused before a temporary exists; one put in the target's place after
// the creation is refused at the commit, and stays.
TEST(AtomicFile, OnlyARegularFileOrALinkIsEverReplaced) {
  TempDir d;
  using testing::SpecialKind;
  const fs::path fifo = d.path() / "fifo";
  ASSERT_TRUE(testing::make_special(fifo, SpecialKind::Fifo));
  const AppError want = app_error_new("io.error", "« fifo » n'est pas un fichier ordinaire");
  auto refused = AtomicFile::create(fifo, ".tmp");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), want);
  EXPECT_EQ(testing::folder_names(d.path()), std::vector<std::string>{"fifo"});
  fs::create_directory(d.path() / "folder");
  EXPECT_FALSE(AtomicFile::create(d.path() / "folder", ".tmp").ok());
  EXPECT_EQ(testing::folder_names(d.path()), (std::vector<std::string>{"fifo", "folder"}));

  const fs::path late = d.path() / "late";
  auto file = AtomicFile::create(late, ".tmp");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file.value().write(std::string_view("new")).ok());
  ASSERT_TRUE(testing::make_special(late, SpecialKind::Fifo));
  auto committed = file.value().commit();
  ASSERT_FALSE(committed.ok());
  EXPECT_EQ(committed.error(), app_error_new("io.error", "« late » n'est pas un fichier ordinaire"));
  EXPECT_TRUE(testing::is_special(late, SpecialKind::Fifo));
  EXPECT_EQ(testing::folder_names(d.path()), (std::vector<std::string>{"fifo", "folder", "late"}));
}

TEST(AtomicFile, TheModeIsTheGivenOneUnlessTheReplacedFileIsKept) {
  TempDir d;
  const fs::path target = d.path() / "doc.json";
  std::ofstream(target) << "old";
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const mode_t mask = ::umask(022);
  auto mode_after = [&](bool keep) {
    auto file = AtomicFile::create(target, ".tmp", 0644);
    EXPECT_TRUE(file.ok());
    if (keep) file.value().keep_target_mode();
    EXPECT_TRUE(file.value().commit().ok());
    struct stat st {};
    EXPECT_EQ(::stat(target.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode_after(true), 0600u);
  EXPECT_EQ(mode_after(false), 0644u);
  ::umask(mask);
}

}  // namespace
}  // namespace zv
