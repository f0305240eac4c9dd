/*
 * Checks what is told of a path about folders, regular files and their stamps, against temporary
 * folders holding files, links, a FIFO and names that lead nowhere. Two tables give the expected
 * answers with links followed and not followed, and hold the existence, size and stamp functions
 * to one another. The last test applies one change at a time to a fresh file, then compares the
 * stamps from before and after, both whole and through same_file_write.
 */
#include "zorvane-base/src/file/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "testing/temp_dir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(RegularFile, OnlyAFolderIsAFolderLinksFollowedOrNot) {
  testing::TempDir dir;
  std::ofstream(dir / "file") << "x";
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "folder", dir / "folder-link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  // A name below a regular file makes the system answer ENOTDIR rather than ENOENT; both must come
  // out as a plain false.
  const struct {
    const char* name;
    bool followed, not_followed;
  } cases[] = {{"folder", true, true},     {"folder-link", true, false}, {"file", false, false},
               {"dangling", false, false}, {"missing", false, false},    {"file/below", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(folder_exists(dir / c.name), c.followed) << c.name;
    EXPECT_EQ(folder_exists(dir / c.name, Links::NoFollow), c.not_followed) << c.name;
  }
  EXPECT_FALSE(folder_exists(""));  // not the current folder
}

TEST(RegularFile, OnlyARegularFileHasASizeLinksFollowedOrNot) {
  testing::TempDir dir;
  std::ofstream(dir / "file", std::ios::binary) << "12345";
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  fs::create_symlink(dir / "folder", dir / "folder-link");
  fs::create_symlink(dir / "link", dir / "link-to-link");
  // The columns differ only for links that end at a regular file: not followed, the link itself is
  // looked at, and a link is no regular file.
  const struct {
    const char* name;
    std::optional<std::uint64_t> followed;
    std::optional<std::uint64_t> not_followed;
  } cases[] = {
      {"file", 5, 5},
      {"link", 5, std::nullopt},
      {"link-to-link", 5, std::nullopt},
      {"folder", std::nullopt, std::nullopt},
      {"folder-link", std::nullopt, std::nullopt},
      {"fifo", std::nullopt, std::nullopt},
      {"dangling", std::nullopt, std::nullopt},
      {"missing", std::nullopt, std::nullopt},
      {"file/below", std::nullopt, std::nullopt},
      {"link/below", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / c.name;
    EXPECT_EQ(regular_file_size(p), c.followed) << c.name;
    EXPECT_EQ(regular_file_exists(p), c.followed.has_value()) << c.name;
    EXPECT_EQ(regular_file_size(p, Links::NoFollow), c.not_followed) << c.name;
    EXPECT_EQ(regular_file_exists(p, Links::NoFollow), c.not_followed.has_value()) << c.name;
    EXPECT_EQ(regular_file_stamp(p, Links::NoFollow).has_value(), c.not_followed.has_value()) << c.name;
  }
  // The stamp not followed is the file's own, the same as the followed one of the same file.
  EXPECT_EQ(regular_file_stamp(dir / "file", Links::NoFollow), regular_file_stamp(dir / "link"));
}

// What each change does to a stamp: a write or a replacement changes the file's write; a change of mode,
// or a write whose modified time was put back, shows only in the whole stamp.
TEST(RegularFile, AStampSeesWritesReplacementsAndMetadata) {
  testing::TempDir dir;
  const fs::path file = dir / "take.wav";
  auto write = [](const fs::path& p, const char* text) { std::ofstream(p, std::ios::binary) << text; };
  const struct {
    const char* change;
    std::function<void()> apply;
    bool same_write;
  } cases[] = {
      {"append", [&] { std::ofstream(file, std::ios::binary | std::ios::app) << "more"; }, false},
      {"replace",
       [&] {
         // The new file holds the same five bytes, so neither size nor content can give the
         // replacement away.
         write(dir / "new", "abcde");
         fs::rename(dir / "new", file);
       },
       false},
      {"chmod", [&] { fs::permissions(file, fs::perms::owner_read, fs::perm_options::replace); }, true},
      {"rewrite, time put back",
       [&] {
         // The text keeps its length of 5 and utimensat restores the modified time, so both match
         // the earlier stamp. The change time cannot be set that way and still moves on.
         struct stat st {};
         ASSERT_EQ(::stat(file.c_str(), &st), 0);
         write(file, "edcba");
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // Earlier cases leave the file longer, replaced or read-only. Removing it needs write
    // permission on the folder, not on the file, so this works after the chmod case too.
    fs::remove(file);
    write(file, "abcde");
    const auto before = regular_file_stamp(file);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->size, 5u);
    // The change time has the clock's grain: step past it so that a metadata change shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.apply();
    const auto after = regular_file_stamp(file);
    ASSERT_TRUE(after);
    EXPECT_EQ(same_file_write(*before, *after), c.same_write);
    EXPECT_NE(*before, *after);
  }
  EXPECT_FALSE(regular_file_stamp(dir.path()));
}

}  // namespace
}  // namespace zv
