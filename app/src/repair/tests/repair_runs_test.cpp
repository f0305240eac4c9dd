// Run folders: which runs count, which is the latest, what pruning removes, what lies in a file folder.
#include <gtest/gtest.h>

#include <fstream>

#include "app/src/repair/repair_runs.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace {
namespace fs = std::filesystem;

const std::string kRunSha = "0123456789abcdef" + std::string(48, '0');

void touch(const fs::path& p, const std::string& text = "") {
  std::ofstream(p, std::ios::binary) << text;
}

// A run folder with what the job leaves in it.
void make_run(const fs::path& dir, std::int64_t created_at, const std::string& sha = kRunSha,
              const std::string& stored_dir = "", bool removed = true) {
  fs::create_directories(dir);
  RepairResult r;
  r.source_sha256 = sha;
  r.source_name = dir.filename().string();
  r.created_at = created_at;
  r.sample_rate = 48000;
  r.settings.clicks.on = true;
  r.dir = stored_dir;
  touch(dir / "repair.json", repair_result_serialize_pretty(r));
  touch(dir / "repaired.wav");
  if (removed) touch(dir / "removed.wav");
}

TEST(RepairRuns, LatestAndPruneOverAMixedFileFolder) {
  testing::TempDir tmp;
  const RepairsState state{tmp / "repairs", {}};
  EXPECT_FALSE(repair_latest_result(state, kRunSha));  // never repaired: no folder at all
  const fs::path folder = repair_file_folder(state, kRunSha);
  EXPECT_EQ(folder, tmp / "repairs" / "0123456789abcdef");

  make_run(folder / "1000-000a", 5);
  make_run(folder / "1000-000f", 5, kRunSha, "/elsewhere");
  make_run(folder / "1000-000b.work", 9);
  touch(folder / "1000-000b.work" / ".busy");
  make_run(folder / "1000-000c", 50, kRunSha, "", false);                            // no removed.wav
  make_run(folder / "1000-000e", 40, kRunSha.substr(0, 16) + std::string(48, '1'));  // another content
  make_run(folder / "1000-000d.work", 60);                                           // sealed, its job gone
  make_run(folder / "1000-0009", 70);
  touch(folder / "1000-0009" / "repair.json", "{}");  // does not decode
  make_run(folder / "1000-0008", 80);
  fs::remove(folder / "1000-0008" / "repaired.wav");
  fs::create_directory(folder / "1000-0008" / "repaired.wav");  // a folder, not a file
  touch(folder / "notes.txt", "x");

  auto latest = repair_latest_result(state, kRunSha);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->source_name, "1000-000f");  // a tie on createdAt: the later name wins
  EXPECT_EQ(latest->dir, path_text(folder / "1000-000f"));
  EXPECT_FALSE(repair_read_run(folder / "1000-000b.work"));

  repair_prune_other_runs(state, kRunSha, latest->dir);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"1000-000b.work", "1000-000f", "notes.txt"}));
  EXPECT_EQ(repair_latest_result(state, kRunSha)->source_name, "1000-000f");

  // The same folder written another way is not the kept one.
  repair_prune_other_runs(state, kRunSha, latest->dir + "/");
  EXPECT_FALSE(fs::exists(folder / "1000-000f"));
  EXPECT_TRUE(fs::exists(folder / "1000-000b.work" / ".busy"));
}

// At start-up no run is at work any more: every work folder of every file folder goes, sealed or not,
// and nothing else (complete runs, plain files, a link named like a work folder and what it points to).
TEST(RepairRuns, TheStartUpSweepRemovesEveryWorkFolderAndNothingElse) {
  testing::TempDir tmp;
  const RepairsState state{tmp / "repairs", {}};
  repair_sweep_unfinished_runs(state);  // no repairs folder yet
  const fs::path a = repair_file_folder(state, kRunSha);
  const fs::path b = state.dir / "fedcba9876543210";
  make_run(a / "1000-0001", 5);
  make_run(a / "1000-0002.work", 9);
  touch(a / "1000-0002.work" / ".busy");
  make_run(b / "1000-0003.work", 9);  // sealed, never renamed
  fs::create_directories(tmp / "elsewhere.work");
  touch(tmp / "elsewhere.work" / "keep");
  fs::create_directory_symlink(tmp / "elsewhere.work", b / "1000-0004.work");
  touch(b / "notes.work", "x");
  touch(state.dir / "stray.work", "x");

  repair_sweep_unfinished_runs(state);
  auto names = [](const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(a), std::vector<std::string>{"1000-0001"});
  EXPECT_EQ(names(b), (std::vector<std::string>{"1000-0004.work", "notes.work"}));
  EXPECT_TRUE(fs::exists(tmp / "elsewhere.work" / "keep"));
  EXPECT_TRUE(fs::exists(state.dir / "stray.work"));
  EXPECT_EQ(repair_latest_result(state, kRunSha)->source_name, "1000-0001");
}

TEST(RepairRuns, PathsInsideAFileFolderAreJudgedAfterNormalising) {
  const RepairsState state{"/data/repairs", {}};
  struct Case {
    std::string path;
    bool inside;
  };
  const Case cases[] = {
      {"/data/repairs/0123456789abcdef", true},
      {"/data/repairs/0123456789abcdef/", true},
      {"/data/repairs/0123456789abcdef/1-0000/repaired.wav", true},
      {"/data//repairs/0123456789abcdef/./1-0000/removed.wav", true},
      {"/data/repairs/0123456789abcdef/../fedcba9876543210/x.wav", false},
      {"/data/repairs/0123456789abcdef0/x.wav", false},
      {"/data/repairs/fedcba9876543210/x.wav", false},
      {"/data/repairs", false},
      {"data/repairs/0123456789abcdef/x.wav", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(repair_path_in_file_folder(state, c.path, kRunSha), c.inside) << c.path;
}

TEST(RepairRuns, ARunNeverSharesAFolderWithAnother) {
  testing::TempDir tmp;
  const fs::path folder = tmp / "repairs" / "0123456789abcdef";
  auto first = repair_create_work_folder(folder, 1700000000000, 0x0001ffff);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().work, folder / "1700000000000-ffff.work");
  EXPECT_EQ(first.value().final, folder / "1700000000000-ffff");
  touch(first.value().work / ".busy");
  // Same millisecond, same 16 bits: the next suffix, the first run's folder untouched.
  auto second = repair_create_work_folder(folder, 1700000000000, 0x0001ffff);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().work, folder / "1700000000000-0000.work");
  EXPECT_TRUE(fs::exists(first.value().work / ".busy"));
  // A finished run of that name is not taken over either.
  fs::create_directory(folder / "1700000000000-0001");
  EXPECT_EQ(repair_create_work_folder(folder, 1700000000000, 0x0001).value().work,
            folder / "1700000000000-0002.work");
  // A file where the file folder should be.
  touch(tmp / "blocked");
  auto blocked = repair_create_work_folder(tmp / "blocked" / "x", 1, 1);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().code, "io.error");
}

TEST(RepairRuns, NamesAndKeys) {
  EXPECT_EQ(repair_run_name(1700000000123, 0x1234abcd), "1700000000123-abcd");
  EXPECT_EQ(repair_run_name(0, 5), "0-0005");
  EXPECT_EQ(repair_file_key("abc"), "abc");
  EXPECT_TRUE(repair_is_work_name("1-0000.work"));
  EXPECT_FALSE(repair_is_work_name(".work"));
  EXPECT_FALSE(repair_is_work_name("1-0000.work.old"));
  EXPECT_FALSE(repair_is_work_name("1-0000"));
  EXPECT_TRUE(sha256_text_valid(kRunSha));
  for (const std::string& bad : {kRunSha.substr(1), kRunSha + "0", "0123456789ABCDEF" + std::string(48, '0'),
                                 "../../../../" + std::string(52, '0'), std::string()})
    EXPECT_FALSE(sha256_text_valid(bad)) << bad;
}

}  // namespace
}  // namespace zv
