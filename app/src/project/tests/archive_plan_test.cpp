// Which files an archive of a project holds and where its document points: the history and media folders,
// outside sources once per file however they are named and only with the content their tracks record,
// and a free name for a different file that would take an existing one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <optional>

#include "app/src/library/library_service.h"
#include "app/src/project/archive_export.h"
#include "app/src/project/tests/project_test_files.h"
#include "zorvane-base/src/hash/sha256.h"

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

  // A track recording its file's real hash unless told otherwise.
  Track track(const std::string& name, const std::string& path,
              std::optional<std::string> sha = std::nullopt) {
    Track t;
    t.id = name;
    t.name = name;
    t.source = TrackSource{path, sha ? *sha : sha_of(path), 1000, 48000, 2};
    return t;
  }
  static std::string sha_of(const fs::path& p) {
    auto h = sha256_file(p, nullptr);
    return h.ok() ? h.value() : "0123456789abcdef";
  }
  ArchivePlan plan_of(const fs::path& dir, const Document& doc, bool with_sources) {
    auto p = project_archive_plan(dir, doc, with_sources, [] { return AppResult<void>(Ok{}); });
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().code);
    return p.ok() ? p.value() : ArchivePlan{};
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

  const ArchivePlan plan = plan_of(folder, doc, true);
  const std::string entry = "media/" + sha_of(root / "outside" / "kick.wav").substr(0, 12) + "-kick.wav";
  EXPECT_EQ(plan.root, "Demo.zorvane");
  EXPECT_EQ(names(plan), (std::vector<std::string>{"history/1700.json", "media/takes/t1.wav", entry}));
  EXPECT_EQ(plan.files.back().full, root / "outside" / "kick.wav");
  for (int i : {0, 1, 2}) EXPECT_EQ(plan.document.tracks[i].source.path, entry);
  // A missing file keeps its path and is reported; a source inside the folder stays as it is, also
  // outside "media".
  EXPECT_EQ(plan.missing, std::vector<std::string>{"lost"});
  EXPECT_EQ(plan.document.tracks[3].source.path, doc.tracks[3].source.path);
  EXPECT_EQ(plan.document.tracks[4].source.path, "media/takes/t1.wav");
  EXPECT_EQ(plan.document.tracks[5].source.path, doc.tracks[5].source.path);

  // Without sources the document goes as it is.
  const ArchivePlan bare = plan_of(folder, doc, false);
  EXPECT_EQ(names(bare), (std::vector<std::string>{"history/1700.json", "media/takes/t1.wav"}));
  EXPECT_EQ(bare.document, doc);
  EXPECT_TRUE(bare.missing.empty());
}

TEST_F(ArchivePlanTest, ADifferentFileUnderATakenNameGetsANumber) {
  // Same file name, same hash prefix, different files (one of them already in the project's media under
  // that name): each keeps its own audio.
  write_text(root / "one" / "kick.wav", "RIFF one");
  write_text(root / "two" / "kick.wav", "RIFF one");
  write_text(root / "two" / "kick", "RIFF one");
  const std::string prefix = sha_of(root / "one" / "kick.wav").substr(0, 12);
  write_text(folder / "media" / (prefix + "-kick.wav"), "RIFF media");
  Document doc;
  doc.name = "Demo";
  doc.tracks = {track("one", (root / "one" / "kick.wav").string()),
                track("two", (root / "two" / "kick.wav").string()),
                track("bare", (root / "two" / "kick").string())};
  const ArchivePlan plan = plan_of(folder, doc, true);
  const std::string base = "media/" + prefix + "-kick";
  EXPECT_EQ(names(plan),
            (std::vector<std::string>{base + ".wav", base + " (2).wav", base + " (3).wav", base}));
  EXPECT_EQ(plan.document.tracks[0].source.path, base + " (2).wav");
  EXPECT_EQ(plan.document.tracks[1].source.path, base + " (3).wav");
  EXPECT_EQ(plan.document.tracks[2].source.path, base);
}

TEST_F(ArchivePlanTest, AnOutsideFileGoesOnlyWithTheContentItsTrackRecords) {
  // A received project may name any local file: only the content the document vouches for goes out.
  write_text(root / "outside" / "kick.wav", "RIFF kick");
  const std::string kick = (root / "outside" / "kick.wav").string(), sha = sha_of(kick);
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    std::string recorded;
    bool archived;
  } cases[] = {
      {"recorded", sha, true}, {"other", std::string(64, 'a'), false}, {"absent", "", false},
      {"upper", upper, false}, {"prefix", sha.substr(0, 12), false},
  };
  Document doc;
  doc.name = "Demo";
  for (const auto& c : cases) doc.tracks.push_back(track(c.name, kick, c.recorded));
  const ArchivePlan plan = plan_of(folder, doc, true);
  const std::string entry = "media/" + sha.substr(0, 12) + "-kick.wav";
  EXPECT_EQ(names(plan), std::vector<std::string>{entry});
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(plan.document.tracks[i].source.path, cases[i].archived ? entry : kick) << cases[i].name;
    if (!cases[i].archived) changed.push_back(cases[i].name);
  }
  EXPECT_EQ(plan.changed, changed);
  EXPECT_TRUE(plan.missing.empty());

  // The hashing stops at the job's checkpoint.
  auto cancelled = project_archive_plan(
      folder, doc, true, [] { return AppResult<void>(zv::Err{app_error_new("jobs.cancelled")}); });
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().code, "jobs.cancelled");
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
    EXPECT_EQ(plan_of(root / dir, doc, false).root, want) << dir;
  }
}

}  // namespace
}  // namespace zv
