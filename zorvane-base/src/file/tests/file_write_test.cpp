#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/file_text.h"
#include "testing/folder_names.h"
#include "testing/special_files.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::TempDir;

TEST(FileWriteAtomic, ReplacesKeepingTheModeAndLeavesNoTemporary) {
  TempDir d;
  const fs::path f = d.path() / "doc.json";
  ASSERT_TRUE(file_write_atomic(f, std::string_view("one")).ok());
  EXPECT_EQ(file_text(f), "one");
  ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
  ASSERT_TRUE(file_write_atomic(f, std::string_view("two, longer")).ok());
  EXPECT_EQ(file_text(f), "two, longer");
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testing::folder_names(d.path()), std::vector<std::string>{"doc.json"});
}

TEST(FileWriteAtomic, FailuresLeaveTheTargetAndNoTemporary) {
  TempDir d;
  // A non-empty folder in the target's place cannot be replaced by a file.
  const fs::path folder = d.path() / "target";
  fs::create_directories(folder / "inner");
  auto r = file_write_atomic(folder, std::string_view("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "io.error");
  EXPECT_TRUE(fs::is_directory(folder / "inner"));
  EXPECT_EQ(testing::folder_names(d.path()), std::vector<std::string>{"target"});

  // A missing folder is not created.
  auto missing = file_write_atomic(d.path() / "no" / "such.json", std::string_view("x"));
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(fs::exists(d.path() / "no"));

  if (::geteuid() != 0) {  // root writes into read-only folders
    const fs::path ro = d.path() / "ro";
    fs::create_directory(ro);
    std::ofstream(ro / "keep.txt") << "old";
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(file_write_atomic(ro / "keep.txt", std::string_view("new")).ok());
    fs::permissions(ro, fs::perms::owner_all);
    EXPECT_EQ(file_text(ro / "keep.txt"), "old");
    EXPECT_EQ(testing::folder_names(ro), std::vector<std::string>{"keep.txt"});
  }
}

// Only a regular file, a link (itself, not what it points to) or nothing may be replaced by a rename: a
// device, a FIFO, a socket or a folder keeps its name and kind, and the temporary stays for its owner.
TEST(FileWriteAtomic, OnlyARegularFileOrALinkIsEverReplaced) {
  TempDir d;
  using testing::SpecialKind;
  const struct {
    const char* name;
    std::function<bool(const fs::path&)> make;  // false: the system cannot make it here
    std::function<bool(const fs::path&)> unchanged;
  } refused[] = {
      {"fifo", [](const fs::path& p) { return testing::make_special(p, SpecialKind::Fifo); },
       [](const fs::path& p) { return testing::is_special(p, SpecialKind::Fifo); }},
      {"sock", [](const fs::path& p) { return testing::make_special(p, SpecialKind::Socket); },
       [](const fs::path& p) { return testing::is_special(p, SpecialKind::Socket); }},
      {"null", [](const fs::path& p) { return testing::make_special(p, SpecialKind::CharDevice); },
       [](const fs::path& p) { return testing::is_special(p, SpecialKind::CharDevice); }},
      {"empty-folder", [](const fs::path& p) { return fs::create_directory(p); },
       [](const fs::path& p) { return fs::is_directory(fs::symlink_status(p)); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const fs::path target = d.path() / c.name;
    if (!c.make(target)) continue;
    const AppError want =
        app_error_new("io.error", "« " + std::string(c.name) + " » n'est pas un fichier ordinaire");
    auto checked = replaceable_destination(target);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), want);
    auto written = file_write_atomic(target, std::string_view("x"));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), want);
    const fs::path from = d.path() / "from.tmp";
    std::ofstream(from) << "new";
    auto renamed = rename_over_file(from, target);
    ASSERT_FALSE(renamed.ok());
    EXPECT_EQ(renamed.error(), want);
    EXPECT_TRUE(c.unchanged(target));
    EXPECT_EQ(file_text(from), "new");
    fs::remove(from);
    fs::remove(target);
    EXPECT_TRUE(testing::folder_names(d.path()).empty());
  }

  // Nothing, a regular file, a link to a FIFO or a dangling link: the name takes the new file, and what a
  // link pointed to is left alone.
  const fs::path fifo = d.path() / "pointed";
  ASSERT_TRUE(testing::make_special(fifo, SpecialKind::Fifo));
  std::ofstream(d.path() / "old") << "old";
  fs::create_symlink(fifo, d.path() / "to-fifo");
  fs::create_symlink(d.path() / "nowhere", d.path() / "dangling");
  for (const char* name : {"absent", "old", "to-fifo", "dangling"}) {
    SCOPED_TRACE(name);
    const fs::path target = d.path() / name;
    EXPECT_TRUE(replaceable_destination(target).ok());
    const fs::path from = d.path() / "from.tmp";
    std::ofstream(from) << "new";
    ASSERT_TRUE(rename_over_file(from, target).ok());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(file_text(target), "new");
    EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
  }
  EXPECT_TRUE(testing::is_special(fifo, SpecialKind::Fifo));
  EXPECT_FALSE(fs::exists(fs::symlink_status(d.path() / "nowhere")));
}

TEST(FileWriteAtomic, ConcurrentWritersNeverMixTheirBytes) {
  TempDir d;
  const fs::path f = d.path() / "report.json";
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      const std::string body(64 * 1024, static_cast<char>('a' + w));
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(file_write_atomic(f, std::string_view(body), ".part").ok());
    });
  }
  for (auto& t : writers) t.join();
  const std::string final = file_text(f);
  ASSERT_EQ(final.size(), 64u * 1024);
  EXPECT_EQ(final.find_first_not_of(final[0]), std::string::npos);
  EXPECT_EQ(testing::folder_names(d.path()), std::vector<std::string>{"report.json"});
}

TEST(FileWriteAtomic, TemporaryNamesAreSiblingsWithTheSuffix) {
  const fs::path a = unique_temporary_path("/x/y/take.wav", ".tmp");
  const fs::path b = unique_temporary_path("/x/y/take.wav", ".tmp");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), fs::path("/x/y"));
  EXPECT_EQ(a.filename().string().rfind("take.wav.", 0), 0u);
  EXPECT_TRUE(a.filename().string().ends_with(".tmp"));
}

// A name of the file system's full length (255 bytes) can be written: its temporary sibling is made to
// fit, cut between whole UTF-8 sequences, and keeps the suffix leftovers are found by.
TEST(FileWriteAtomic, ANameOfTheLongestLengthIsWritten) {
  TempDir d;
  std::string accented;
  while (accented.size() < 251) accented += "\xc3\xa9";  // "é", two bytes
  for (const std::string& name : {std::string(251, 'a') + ".zip", accented.substr(0, 250) + ".json"}) {
    SCOPED_TRACE(name.size());
    ASSERT_EQ(name.size(), 255u);
    const fs::path tmp = unique_temporary_path(d / name, ".zorvane-part");
    EXPECT_LE(tmp.filename().native().size(), 255u);
    EXPECT_TRUE(tmp.filename().native().ends_with(".zorvane-part"));
    EXPECT_TRUE(utf8_valid(tmp.filename().native()));
    ASSERT_TRUE(file_write_atomic(d / name, std::string_view("whole")).ok());
    EXPECT_EQ(file_text(d / name), "whole");
    EXPECT_EQ(testing::folder_names(d.path()), std::vector<std::string>{name});
    fs::remove(d / name);
  }
}

// A path that can only name a folder is refused before anything is written, whether or not the folder,
// or a file of that name without the slash, is there.
TEST(FileWriteAtomic, APathThatCannotNameAFileIsRefused) {
  TempDir d;
  std::ofstream(d / "x.txt") << "old";
  for (const std::string& text : {(d / "x.txt").string() + "/", (d / "y.txt").string() + "/",
                                  (d / "z").string() + "/.", d.path().string() + "/"}) {
    SCOPED_TRACE(text);
    auto checked = replaceable_destination(text);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), app_error_new("io.error", "« " + text + " » ne nomme pas un fichier"));
    EXPECT_FALSE(file_write_atomic(text, std::string_view("x")).ok());
  }
  EXPECT_EQ(file_text(d / "x.txt"), "old");
  EXPECT_EQ(testing::folder_names(d.path()), std::vector<std::string>{"x.txt"});
}

}  // namespace
}  // namespace zv
