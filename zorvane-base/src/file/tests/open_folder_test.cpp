/*
 * Moves a folder away while an OpenFolder, or an AtomicFile created in it, is in use, then looks
 * at where each effect landed. The table of moves drives two tests, and both create `out` and
 * `other` first because the moves rely on those names. After a move the original folder is reached
 * as `moved`. The remaining tests cover the removal of a tree and the kinds of target a rename may
 * replace.
 */
#include "zorvane-base/src/file/open_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/file_text.h"
#include "testing/folder_names.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/file/atomic_file.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::folder_names;
using testing::TempDir;

void put_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// How a folder's name can move on while a writer holds the folder.
struct FolderMove {
  const char* what;
  void (*apply)(const TempDir& t);
};
const FolderMove kFolderMoves[] = {
    {"renamed", [](const TempDir& t) { fs::rename(t / "out", t / "moved"); }},
    {"renamed, its name then a link to another folder",
     [](const TempDir& t) {
       fs::rename(t / "out", t / "moved");
       fs::create_directory_symlink(t / "other", t / "out");
     }},
    {"renamed, its name then another folder",
     [](const TempDir& t) {
       fs::rename(t / "out", t / "moved");
       fs::create_directory(t / "out");
     }},
};

// What a writer made in a folder that moved goes through the descriptor: written, then removed, in the
// folder where it went; the final name is refused, and the folder that now has the name gets nothing.
TEST(OpenFolder, AMovedFolderKeepsItsTemporariesWithinReachAndTakesNoFinalName) {
  for (const FolderMove& m : kFolderMoves) {
    SCOPED_TRACE(m.what);
    TempDir t;
    fs::create_directory(t / "out");
    fs::create_directory(t / "other");
    auto folder = OpenFolder::open(t / "out");
    ASSERT_TRUE(folder.ok());
    const OpenFolder& f = folder.value();
    // Passing here, before the move, ties the failure of the same check further down to the move
    // itself.
    EXPECT_TRUE(f.check_in_place().ok());
    auto tmp = f.create_temporary("mix.wav", ".part", 0644);
    ASSERT_TRUE(tmp.ok());
    m.apply(t);
    ASSERT_EQ(::write(tmp.value().fd, "abc", 3), 3);
    ::close(tmp.value().fd);
    const fs::path name = tmp.value().path.filename();
    // The returned path keeps the folder name used at opening, so after the move it no longer
    // leads to the file; only its last component is still useful, passed to calls on the open
    // folder.
    EXPECT_EQ(tmp.value().path, t / "out" / name);
    EXPECT_EQ(file_text(t / "moved" / name), "abc");
    auto renamed = f.rename_over(name, "mix.wav");
    ASSERT_FALSE(renamed.ok());
    // The same ENOENT is expected for all three moves, even where `out` leads to an existing
    // folder again.
    EXPECT_EQ(renamed.error().os_code, ENOENT);
    EXPECT_FALSE(f.check_in_place().ok());
    f.remove(name);
    // Being empty shows two things: the temporary was removed, and the refused rename left no
    // mix.wav behind.
    EXPECT_TRUE(fs::is_empty(t / "moved"));
    EXPECT_TRUE(fs::is_empty(t / "other"));
    // The link itself is examined, not followed, so this holds only for the third move: after the
    // first nothing is called `out`, and after the second it is a link to `other`, checked above.
    if (fs::is_directory(fs::symlink_status(t / "out"))) {
      EXPECT_TRUE(fs::is_empty(t / "out"));
    }
  }
}

TEST(OpenFolder, ATreeGoesWhereverItsFolderWentAndOnlyItsOwnEntries) {
  TempDir t;
  fs::create_directories(t / "out" / "run.work" / "sub");
  put_file(t / "out" / "run.work" / "sub" / "mix.wav", "mix");
  put_file(t / "victim", "keep");
  // A removal that followed this link would reach a file outside the tree; `victim` must keep its
  // text.
  fs::create_symlink(t / "victim", t / "out" / "run.work" / "link");
  auto folder = OpenFolder::open(t / "out");
  ASSERT_TRUE(folder.ok());
  fs::rename(t / "out", t / "moved");
  fs::create_directory(t / "out");
  // A decoy with the same name at the old path: a removal that resolved the path again would
  // delete this one and leave the real tree in `moved`.
  fs::create_directory(t / "out" / "run.work");
  folder.value().remove_tree("run.work");
  EXPECT_TRUE(fs::is_empty(t / "moved"));
  EXPECT_EQ(folder_names(t / "out"), std::vector<std::string>{"run.work"});
  EXPECT_EQ(file_text(t / "victim"), "keep");
}

TEST(OpenFolder, ReplacesOnlyAFileOrALink) {
  TempDir t;
  auto folder = OpenFolder::open(t.path());
  ASSERT_TRUE(folder.ok());
  const OpenFolder& f = folder.value();
  fs::create_directory(t / "dir.wav");
  put_file(t / "old.wav", "old");
  // The link dangles, so a write through it would create `elsewhere`, whose absence is checked
  // after the loop.
  fs::create_symlink(t / "elsewhere", t / "link.wav");
  for (const char* to : {"dir.wav", "old.wav", "link.wav", "new.wav"}) {
    SCOPED_TRACE(to);
    put_file(t / "from", "new");
    auto r = f.rename_over("from", to);
    if (std::string(to) == "dir.wav") {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), "« dir.wav » n'est pas un fichier ordinaire");
      fs::remove(t / "from");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(file_text(t / to), "new");
    // Reading the text follows links, so only this check tells a replaced link from one that was
    // written through.
    EXPECT_FALSE(fs::is_symlink(t / to));
  }
  EXPECT_FALSE(fs::exists(t / "elsewhere"));
}

// An atomic write whose folder moved under it fails, leaves the moved folder as it was and writes
// nothing where the name now leads.
TEST(OpenFolder, AnAtomicFileOfAMovedFolderIsDiscardedThere) {
  for (const FolderMove& m : kFolderMoves) {
    SCOPED_TRACE(m.what);
    TempDir t;
    fs::create_directory(t / "out");
    fs::create_directory(t / "other");
    put_file(t / "out" / "doc.json", "old");
    auto file = AtomicFile::create(t / "out" / "doc.json", ".tmp");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file.value().write(std::string_view("new")).ok());
    m.apply(t);
    auto committed = file.value().commit();
    ASSERT_FALSE(committed.ok());
    // The exact listing shows that the temporary is gone from the moved folder, although its path
    // through `out` no longer leads there.
    EXPECT_EQ(folder_names(t / "moved"), std::vector<std::string>{"doc.json"});
    EXPECT_EQ(file_text(t / "moved" / "doc.json"), "old");
    EXPECT_TRUE(fs::is_empty(t / "other"));
  }
}

}  // namespace
}  // namespace zv
