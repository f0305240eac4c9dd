// The import's check of the sources an archive names outside its own media: which tracks it finds
// differing from the hash they record, and how long the project then holds them missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/src/library/library_service.h"
#include "app/src/project/archive_sources.h"
#include "app/src/project/project_view.h"
#include "app/src/project/tests/project_test_files.h"
#include "zorvane-base/src/hash/sha256.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::write_text;

class ArchiveSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zv-archive-sources-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    folder = root / "Demo.zorvane";
    write_text(folder / "project.json", "{}");
  }
  void TearDown() override { fs::remove_all(root); }

  static std::string sha_of(const fs::path& p) { return sha256_file(p, nullptr).value(); }
  static HashCheckpoint go() {
    return [] { return AppResult<void>(Ok{}); };
  }

  fs::path root, folder;
};

TEST_F(ArchiveSourcesTest, SourcesThatDifferFromTheirRecordedHashReadAsMissingWhileTheFileStaysAsChecked) {
  write_text(root / "home" / ".ssh" / "id_rsa", "PRIVATE KEY");
  write_text(root / "music" / "kick.wav", "RIFF kick");
  write_text(folder / "media" / "take.wav", "RIFF take");
  write_text(folder / "loose.wav", "RIFF loose");
  const std::string key = (root / "home" / ".ssh" / "id_rsa").string();
  const std::string kick = (root / "music" / "kick.wav").string();
  const struct {
    const char* id;
    std::string path;
    std::string sha;
    bool missing;
  } cases[] = {
      {"key", key, std::string(64, '0'), true},
      {"key-unhashed", key, "", true},
      {"kick", kick, sha_of(kick), false},
      {"kick-other", kick, std::string(64, 'b'), true},
      // The archive's own media is its content, whatever the document says of it.
      {"take", "media/take.wav", "", false},
      // Inside the folder but outside media: checked like any other.
      {"loose", "loose.wav", "", true},
      {"gone", (root / "music" / "gone.wav").string(), "", true},
  };
  Document doc;
  for (const auto& c : cases) {
    Track t;
    t.id = t.name = c.id;
    t.source = TrackSource{c.path, c.sha, 1000, 48000, 2};
    doc.tracks.push_back(t);
  }
  ASSERT_TRUE(archive_check_sources(folder, doc, go()).ok());
  std::vector<std::string> want;
  for (const auto& c : cases)
    if (c.missing) want.push_back(c.id);
  EXPECT_EQ(project_missing_tracks(folder, doc), want);
  // The file that is absent is not recorded: it is missing by itself.
  EXPECT_EQ(project_unverified_sources(folder).size(), 4u);

  // A track pointed elsewhere (a relink) is judged by its new source.
  Document relinked = doc;
  relinked.tracks[1].source = TrackSource{kick, sha_of(kick), 1000, 48000, 2};
  want.erase(want.begin() + 1);
  EXPECT_EQ(project_missing_tracks(folder, relinked), want);

  // Once the user writes that file anew, it is no longer the file that was checked.
  write_text(root / "home" / ".ssh" / "id_rsa", "NEW PRIVATE KEY");
  EXPECT_EQ(project_missing_tracks(folder, doc), (std::vector<std::string>{"kick-other", "loose", "gone"}));

  // A damaged list marks nothing; the check stops at the job's checkpoint.
  write_text(folder / kUnverifiedSourcesFile, "[{\"path\": 1}");
  EXPECT_TRUE(project_unverified_sources(folder).empty());
  auto cancelled = archive_check_sources(
      folder, doc, [] { return AppResult<void>(zv::Err{app_error_new("jobs.cancelled")}); });
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().code, "jobs.cancelled");
}

TEST_F(ArchiveSourcesTest, NothingIsWrittenWhenEverySourceMatches) {
  write_text(root / "music" / "kick.wav", "RIFF kick");
  const std::string kick = (root / "music" / "kick.wav").string();
  Document doc;
  Track t;
  t.id = t.name = "kick";
  t.source = TrackSource{kick, sha_of(kick), 1000, 48000, 2};
  doc.tracks = {t};
  ASSERT_TRUE(archive_check_sources(folder, doc, go()).ok());
  EXPECT_FALSE(fs::exists(folder / kUnverifiedSourcesFile));
  EXPECT_TRUE(project_missing_tracks(folder, doc).empty());
}

TEST(ArchiveSourcesPaths, InProjectMedia) {
  const struct {
    const char* path;
    bool inside;
  } cases[] = {
      {"media/a.wav", true}, {"./media//a.wav", true}, {"media/takes/a.wav", true}, {"mediax/a.wav", false},
      {"a.wav", false},      {"/media/a.wav", false},  {"media/../a.wav", false},   {"history/a.wav", false},
  };
  for (const auto& c : cases) EXPECT_EQ(source_in_project_media(c.path), c.inside) << c.path;
}

}  // namespace
}  // namespace zv
