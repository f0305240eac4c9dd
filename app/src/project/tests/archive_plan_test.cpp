// Which files an archive of a project holds and where its document points: the history and media folders,
// outside sources once per file however they are named, and a free name for a different file that would
// take an existing one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/src/project/archive_export.h"
#include "app/src/project/tests/project_test_files.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::write_text;

class ArchivePlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zv-archive-plan-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    folder = root / "Demo.zorvane";
    write_text(folder / "project.json", "{}");
  }
  void TearDown() override { fs::remove_all(root); }

  Track track(const std::string& name, const std::string& path, const std::string& sha = "0123456789abcdef") {
    Track t;
    t.id = name;
    t.name = name;
    t.source = TrackSource{path, sha, 1000, 48000, 2};
    return t;
  }

  std::vector<std::string> names(const ArchivePlan& p) {
    std::vector<std::string> out;
    for (const auto& f : p.files) out.push_back(f.name);
    return out;
  }

  fs::path root, folder;
};

TEST_F(ArchivePlanTest, FoldersThenOutsideSourcesOncePerFile) {
  write_text(folder / "history" / "1700.json", "{}");
  write_text(folder / "history" / "1800.json.tmp", "{}");
  write_text(folder / "media" / "takes" / "t1.wav", "RIFF");
  write_text(folder / "autosave.json", "{}");
  write_text(folder / ".lock", "1");
  write_text(root / "outside" / "kick.wav", "RIFF");
  fs::create_directory_symlink(root / "outside", root / "alias");

  Document doc;
  doc.name = "Demo";
  doc.tracks = {track("a", (root / "outside" / "kick.wav").string()),
                // The same file through other spellings: one entry, both tracks pointed at it.
                track("b", (root / "outside" / "." / "kick.wav").string()),
                track("c", (root / "alias" / "kick.wav").string()),
                track("lost", (root / "outside" / "gone.wav").string()),
                track("inside", "media/takes/t1.wav"), track("loose", (folder / "loose.wav").string())};
  write_text(folder / "loose.wav", "RIFF");

  const ArchivePlan plan = project_archive_plan(folder, doc, true);
  EXPECT_EQ(plan.root, "Demo.zorvane");
  EXPECT_EQ(names(plan), (std::vector<std::string>{"history/1700.json", "media/takes/t1.wav",
                                                   "media/0123456789ab-kick.wav"}));
  EXPECT_EQ(plan.files.back().full, root / "outside" / "kick.wav");
  for (int i : {0, 1, 2}) EXPECT_EQ(plan.document.tracks[i].source.path, "media/0123456789ab-kick.wav");
  // A missing file keeps its path and is reported; a source inside the folder stays as it is, also
  // outside "media".
  EXPECT_EQ(plan.missing, std::vector<std::string>{"lost"});
  EXPECT_EQ(plan.document.tracks[3].source.path, doc.tracks[3].source.path);
  EXPECT_EQ(plan.document.tracks[4].source.path, "media/takes/t1.wav");
  EXPECT_EQ(plan.document.tracks[5].source.path, doc.tracks[5].source.path);

  // Without sources the document goes as it is.
  const ArchivePlan bare = project_archive_plan(folder, doc, false);
  EXPECT_EQ(names(bare), (std::vector<std::string>{"history/1700.json", "media/takes/t1.wav"}));
  EXPECT_EQ(bare.document, doc);
  EXPECT_TRUE(bare.missing.empty());
}

TEST_F(ArchivePlanTest, ADifferentFileUnderATakenNameGetsANumber) {
  // Same file name, same hash prefix, different files: each keeps its own audio.
  write_text(folder / "media" / "0123456789ab-kick.wav", "RIFF media");
  write_text(root / "one" / "kick.wav", "RIFF one");
  write_text(root / "two" / "kick.wav", "RIFF two");
  write_text(root / "two" / "kick", "RIFF bare");
  Document doc;
  doc.name = "Demo";
  doc.tracks = {track("one", (root / "one" / "kick.wav").string()),
                track("two", (root / "two" / "kick.wav").string()),
                track("bare", (root / "two" / "kick").string()),
                track("short", (root / "two" / "kick").string(), "abc")};
  const ArchivePlan plan = project_archive_plan(folder, doc, true);
  EXPECT_EQ(names(plan),
            (std::vector<std::string>{"media/0123456789ab-kick.wav", "media/0123456789ab-kick (2).wav",
                                      "media/0123456789ab-kick (3).wav", "media/0123456789ab-kick"}));
  EXPECT_EQ(plan.document.tracks[0].source.path, "media/0123456789ab-kick (2).wav");
  EXPECT_EQ(plan.document.tracks[1].source.path, "media/0123456789ab-kick (3).wav");
  EXPECT_EQ(plan.document.tracks[2].source.path, "media/0123456789ab-kick");
  // The same file as an earlier track: its entry, whatever this track's hash says.
  EXPECT_EQ(plan.document.tracks[3].source.path, "media/0123456789ab-kick");
}

TEST_F(ArchivePlanTest, RootName) {
  Document doc;
  doc.name = "Répét: live?";
  for (const auto& [dir, want] :
       std::vector<std::pair<std::string, std::string>>{{"Demo.zorvane", "Demo.zorvane"},
                                                        {"Demo.ZORVANE", "Demo.ZORVANE"},
                                                        {"songs", "Répét_ live_.zorvane"},
                                                        {".zorvane", "Répét_ live_.zorvane"}}) {
    write_text(root / dir / "project.json", "{}");
    EXPECT_EQ(project_archive_plan(root / dir, doc, false).root, want) << dir;
  }
}

}  // namespace
}  // namespace zv
