#include "zorvane-base/src/file/place_new.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "testing/file_text.h"
#include "testing/folder_names.h"
#include "testing/needs_test_hooks.h"
#include "testing/temp_dir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::folder_names;
using testing::TempDir;

// The file systems a placement meets: one with the no-replace rename, one without it (NFS, SMB), one
// without hard links either (many FUSE mounts).
struct FileSystem {
  const char* name;
  const char* seam;  // the value of ZORVANE_TEST_NO_RENAME_FLAGS, or nullptr
};
const FileSystem kFileSystems[] = {{"local", nullptr}, {"no rename flags", "1"}, {"no links", "nolinks"}};

void PrintTo(const FileSystem& f, std::ostream* os) {
  *os << f.name;
}

class Seam {
 public:
  explicit Seam(const char* value) {
    if (value) ::setenv("ZORVANE_TEST_NO_RENAME_FLAGS", value, 1);
  }
  ~Seam() { ::unsetenv("ZORVANE_TEST_NO_RENAME_FLAGS"); }
  Seam(const Seam&) = delete;
  Seam& operator=(const Seam&) = delete;
};

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class PlaceNew : public ::testing::TestWithParam<FileSystem> {
 protected:
  void SetUp() override {
    if (GetParam().seam) {
      ZV_NEEDS_TEST_HOOKS("ZORVANE_TEST_NO_RENAME_FLAGS");
    }
  }
  TempDir d;
  Seam seam{GetParam().seam};
};

TEST_P(PlaceNew, AFileTakesAFreeNameWholeAndLeavesNoOtherName) {
  write(d / "out.wav.part", "audio");
  ASSERT_EQ(::chmod((d / "out.wav.part").c_str(), 0640), 0);
  ASSERT_TRUE(place_new(d / "out.wav.part", d / "out.wav").ok());
  EXPECT_EQ(folder_names(d.path()), std::vector<std::string>{"out.wav"});
  EXPECT_EQ(file_text(d / "out.wav"), "audio");
  struct stat st {};
  ASSERT_EQ(::stat((d / "out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_nlink, 1u);
}

TEST_P(PlaceNew, AFolderTakesAFreeNameWithItsContent) {
  fs::create_directories(d / "123.work" / "sub");
  write(d / "123.work" / "sub" / "mix.wav", "mix");
  ASSERT_TRUE(place_new(d / "123.work", d / "123").ok());
  EXPECT_EQ(folder_names(d.path()), std::vector<std::string>{"123"});
  EXPECT_EQ(file_text(d / "123" / "sub" / "mix.wav"), "mix");
}

// Whatever has the name stays as it was, and so does what was to be placed.
TEST_P(PlaceNew, ATakenNameIsNeverReplaced) {
  struct Holder {
    const char* what;
    void (*make)(const fs::path&);
  } holders[] = {
      {"a file", [](const fs::path& p) { write(p, "old"); }},
      {"an empty folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a folder",
       [](const fs::path& p) {
         fs::create_directory(p);
         write(p / "kept", "old");
       }},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
  };
  for (const bool folder : {false, true}) {
    for (const Holder& h : holders) {
      SCOPED_TRACE(std::string(folder ? "folder over " : "file over ") + h.what);
      TempDir t;
      const fs::path from = t / "new", to = t / "taken";
      if (folder) {
        fs::create_directory(from);
        write(from / "inside", "new");
      } else {
        write(from, "new");
      }
      h.make(to);
      const fs::file_type before = fs::symlink_status(to).type();
      auto placed = place_new(from, to);
      ASSERT_FALSE(placed.ok());
      EXPECT_EQ(placed.error().os_code, EEXIST);
      EXPECT_EQ(fs::symlink_status(to).type(), before);
      if (before == fs::file_type::regular) {
        EXPECT_EQ(file_text(to), "old");
      }
      if (fs::exists(to / "kept")) {
        EXPECT_EQ(folder_names(to), std::vector<std::string>{"kept"});
      }
      EXPECT_EQ(file_text(folder ? from / "inside" : from), "new");
      EXPECT_EQ(folder_names(t.path()), (std::vector<std::string>{"new", "taken"}));
    }
  }
}

TEST_P(PlaceNew, ACollisionMovesOnToTheNextFreeName) {
  write(d / "song.mp3", "first");
  write(d / "part", "second");
  std::vector<fs::path> asked;
  // The first choice was free when chosen and is taken by the time of the move.
  auto next = [&] {
    asked.push_back(asked.empty() ? d / "song.mp3" : d / "song (2).mp3");
    return asked.back();
  };
  auto placed = place_under_free_name(d / "part", next);
  ASSERT_TRUE(placed.ok()) << placed.error().code;
  EXPECT_EQ(placed.value(), d / "song (2).mp3");
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(file_text(d / "song.mp3"), "first");
  EXPECT_EQ(file_text(d / "song (2).mp3"), "second");
  EXPECT_EQ(folder_names(d.path()), (std::vector<std::string>{"song (2).mp3", "song.mp3"}));
}

TEST_P(PlaceNew, NamesThatStayTakenEndTheAttemptAndKeepTheSource) {
  write(d / "taken", "old");
  write(d / "part", "new");
  int asked = 0;
  auto placed = place_under_free_name(d / "part", [&] {
    ++asked;
    return d / "taken";
  });
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().code, "io.error");
  EXPECT_EQ(asked, 64);
  EXPECT_EQ(file_text(d / "part"), "new");
  EXPECT_EQ(file_text(d / "taken"), "old");
}

// A folder cannot go inside itself: the failure is reported and no claimed name stays behind.
TEST_P(PlaceNew, AFailedMoveLeavesNoClaim) {
  fs::create_directory(d / "run");
  write(d / "run" / "a", "x");
  auto placed = place_new(d / "run", d / "run" / "inner");
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(folder_names(d / "run"), std::vector<std::string>{"a"});
  auto missing = place_new(d / "gone", d / "there");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().os_code, ENOENT);
  EXPECT_EQ(folder_names(d.path()), std::vector<std::string>{"run"});
}

// A folder whose name moved on (renamed, or given to another folder) takes nothing more: the new
// holder of the name is never written, and what was to be placed stays where the folder went.
TEST_P(PlaceNew, NothingIsPlacedOnceTheFolderIsNoLongerAtItsPath) {
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "file");
    TempDir t;
    fs::create_directory(t / "out");
    if (folder)
      fs::create_directory(t / "out" / "run.work");
    else
      write(t / "out" / "run.part", "new");
    auto open = OpenFolder::open(t / "out");
    ASSERT_TRUE(open.ok());
    fs::rename(t / "out", t / "moved");
    fs::create_directory(t / "out");
    auto placed = place_new(open.value(), folder ? "run.work" : "run.part", "run");
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error().os_code, ENOENT);
    EXPECT_TRUE(fs::is_empty(t / "out"));
    EXPECT_EQ(folder_names(t / "moved"), std::vector<std::string>{folder ? "run.work" : "run.part"});
  }
}

// A run killed between its claim and its move: the sweep of its temporary takes the claim away, so that
// the final name is free again, and leaves the temporary for the sweep that removes it.
TEST_P(PlaceNew, AClaimOfARunKilledBeforeItsMoveGoesWithTheSweep) {
  ZV_NEEDS_TEST_HOOKS("ZORVANE_TEST_CLAIM_HOLD_MS");
  for (const bool folder : {false, true}) {
    // Where the file system has the no-replace rename, or a file takes its name by a link, no claim is
    // ever made.
    if (!GetParam().seam || (!folder && std::string(GetParam().seam) != "nolinks")) continue;
    SCOPED_TRACE(folder ? "folder" : "file");
    TempDir t;
    const fs::path from = t / (folder ? "123.work" : "song.flac.1-2-3.zorvane-part");
    const fs::path to = t / (folder ? "123" : "song.flac");
    if (folder)
      fs::create_directory(from);
    else
      write(from, "audio");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("ZORVANE_TEST_CLAIM_HOLD_MS", "60000", 1);
      (void)place_new(from, to);
      ::_exit(0);
    }
    for (int i = 0; i < 1000 && !name_taken(to); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(name_taken(to)) << "no claim was seen";
    abandoned_claim_remove(from);
    EXPECT_EQ(folder_names(t.path()), std::vector<std::string>{from.filename().string()});
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, PlaceNew, ::testing::ValuesIn(kFileSystems), [](const auto& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (c == ' ') c = '_';
  return n;
});

TEST(NameTaken, AnythingHoldsItsNameADanglingLinkToo) {
  TempDir d;
  write(d / "file", "");
  fs::create_directory(d / "folder");
  fs::create_symlink("nowhere", d / "link");
  for (const char* n : {"file", "folder", "link"}) EXPECT_TRUE(name_taken(d / n)) << n;
  EXPECT_FALSE(name_taken(d / "free"));
  EXPECT_FALSE(name_taken(d / "file" / "below"));
}

// What a kill can leave around a claim, and what the sweep of the run's temporary makes of it: only the
// run's own empty claim goes, never a user's node under that name nor the finished output; the journal
// always goes.
TEST(AbandonedClaim, OnlyTheRunsOwnEmptyClaimGoes) {
  struct stat_id {
    unsigned long long dev, ino;
  };
  auto id_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return stat_id{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
  };
  auto record = [](const stat_id& id) {
    return std::to_string(id.dev) + " " + std::to_string(id.ino) + "\n";
  };
  struct Case {
    const char* what;
    // Makes the name and answers the journal's text.
    std::string (*make)(const fs::path& to, const std::function<std::string(const fs::path&)>& rec);
    bool claim_goes;
  };
  const Case cases[] = {
      {"a file claim, killed before its identity was recorded",
       [](const fs::path& to, const auto&) {
         write(to, "");
         ::chmod(to.c_str(), 0);
         return std::string("taken\n");
       },
       true},
      {"a file claim with its identity recorded",
       [](const fs::path& to, const auto& rec) {
         write(to, "");
         ::chmod(to.c_str(), 0);
         return "taken\n" + rec(to);
       },
       true},
      {"a folder claim, killed before its identity was recorded",
       [](const fs::path& to, const auto&) {
         fs::create_directory(to);
         ::chmod(to.c_str(), 0);
         return std::string("taken\n");
       },
       true},
      {"a folder claim with its identity recorded",
       [](const fs::path& to, const auto& rec) {
         fs::create_directory(to);
         ::chmod(to.c_str(), 0);
         return "taken\n" + rec(to);
       },
       true},
      {"a user's empty file that refused the claim",
       [](const fs::path& to, const auto&) {
         write(to, "");
         return std::string("taken\n");
       },
       false},
      {"a user's empty folder that refused the claim",
       [](const fs::path& to, const auto&) {
         fs::create_directory(to);
         return std::string("taken\n");
       },
       false},
      {"an empty output moved over the claim, the journal not yet gone",
       [](const fs::path& to, const auto& rec) {
         write(to, "");
         ::chmod(to.c_str(), 0);
         const std::string text = "taken\n" + rec(to);
         write(to.string() + ".new", "");
         ::chmod((to.string() + ".new").c_str(), 0);
         fs::rename(to.string() + ".new", to);
         return text;
       },
       false},
      {"a claim recorded, then filled by someone",
       [](const fs::path& to, const auto& rec) {
         write(to, "");
         const std::string text = "taken\n" + rec(to);
         write(to, "theirs");
         ::chmod(to.c_str(), 0);
         return text;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    write(t / "out.part", "audio");
    const std::string text = c.make(t / "taken", [&](const fs::path& p) { return record(id_of(p)); });
    write(t / "out.part.zorvane-claim", text);
    abandoned_claim_remove(t / "out.part");
    const std::vector<std::string> left =
        c.claim_goes ? std::vector<std::string>{"out.part"} : std::vector<std::string>{"out.part", "taken"};
    EXPECT_EQ(folder_names(t.path()), left);
  }
  // A journal never leads outside its folder, and no journal does nothing.
  TempDir t;
  fs::create_directory(t / "in");
  write(t / "victim", "");
  ::chmod((t / "victim").c_str(), 0);
  write(t / "in" / "out.part.zorvane-claim", "../victim\n");
  abandoned_claim_remove(t / "in" / "out.part");
  abandoned_claim_remove(t / "in" / "none.part");
  EXPECT_EQ(folder_names(t.path()), (std::vector<std::string>{"in", "victim"}));
  EXPECT_TRUE(fs::is_empty(t / "in"));
}

}  // namespace
}  // namespace zv
