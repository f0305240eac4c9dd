// The open project's versions: named ones and their labels, how they count for the save's automatic
// version, and restoring one as an undoable change (or refusing to).
#include "app/src/project/project_versions.h"

#include "app/src/project/project_history.h"
#include "app/src/project/tests/project_service_fixture.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::ProjectFixture;
using testing::repeat;
using testing::write_text;

// The tests add, list and restore versions of an open project and check them against the real
// files in its history folder. Some versions are made by the service, while others are written
// straight to disk to give them a chosen time or broken content. The clock's millisecond value
// becomes the version's id, so tests move now_ms to keep versions apart. folder stays empty until
// a test assigns it from create, which must happen before the helpers are used. files_in_history
// counts regular files whether or not they are readable versions, and gives 0 when the folder does
// not exist.
class OpenProjectVersions : public ProjectFixture {
 protected:
  fs::path history() const { return folder / "history"; }
  std::size_t files_in_history() const {
    std::size_t n = 0;
    if (fs::exists(history()))
      for (const auto& e : fs::directory_iterator(history())) n += e.is_regular_file();
    return n;
  }

  fs::path folder;
};

TEST_F(OpenProjectVersions, LabelsAreCheckedFirstTrimmedAndNullWhenBlank) {
  // No project is open yet, so the two errors show the order of the checks: 121 characters fail on
  // the label, while 120 pass it and only then meet notOpen.
  EXPECT_EQ(project_add_version(svc, repeat("x", 121)).error(), app_error_new("project.invalid", "label"));
  EXPECT_EQ(project_add_version(svc, repeat("x", 120)).error(), app_error_new("project.notOpen"));
  EXPECT_EQ(project_list_versions(svc).error(), app_error_new("project.notOpen"));

  folder = create("Demo").path;
  ASSERT_TRUE(project_append_tracks(svc, {{"a", source_file(root / "a.wav")}}).ok());
  const ProjectView before = *project_current_view(svc);
  // The first row is 124 characters long before trimming and is accepted, so the length is
  // measured on the trimmed label. 120 times "é" takes 240 bytes in UTF-8 and still fits.
  struct Case {
    std::string label;
    bool refused;
    std::optional<std::string> stored;
  } cases[] = {
      {" \t" + repeat("x", 120) + "  ", false, repeat("x", 120)},
      {repeat("é", 120), false, repeat("é", 120)},  // characters, not bytes
      {repeat("é", 121), true, std::nullopt},
      {"  Avant le mix  ", false, "Avant le mix"},
      {"   ", false, std::nullopt},
      {"", false, std::nullopt},
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    *now_ms += 1;
    auto list = project_add_version(svc, c.label);
    if (c.refused) {
      ASSERT_FALSE(list.ok());
      EXPECT_EQ(list.error(), app_error_new("project.invalid", "label"));
      continue;
    }
    ASSERT_TRUE(list.ok()) << apperror_display(list.error());
    // count grows only for accepted labels, so a refused one that still wrote a version would
    // break the next size check.
    ASSERT_EQ(list->size(), ++count);
    const VersionInfo& newest = list->front();
    EXPECT_EQ(newest.label, c.stored);
    EXPECT_FALSE(newest.automatic);
    EXPECT_EQ(newest.savedAt, *now_ms);
    EXPECT_EQ(newest.id, std::to_string(*now_ms));
    EXPECT_EQ(newest.trackCount, 1u);  // the document as it is in memory, unsaved track included
  }
  EXPECT_EQ(project_list_versions(svc).value(), project_versions_read(folder));
  // A version is not a save.
  const ProjectView after = *project_current_view(svc);
  EXPECT_EQ(project_view_to_json(after), project_view_to_json(before));

  // Where history cannot be created.
  fs::remove_all(history());
  // A regular file in the place of the folder makes creating it fail, and the caller must get that
  // as an error.
  write_text(history(), "not a folder");
  EXPECT_EQ(project_add_version(svc, "x").error().code, "io.error");
}

TEST_F(OpenProjectVersions, ANamedVersionIsTheNewestForTheNextSave) {
  folder = create("Demo").path;
  const std::int64_t t0 = *now_ms;
  ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());  // the first save: an automatic version
  ASSERT_EQ(files_in_history(), 1u);
  *now_ms = t0 + 700000;
  ASSERT_TRUE(project_add_version(svc, "nommée").ok());
  *now_ms = t0 + 701000;  // the automatic one is old, the named one is not
  // The automatic version is 701000 ms old, past the 600000 ms limit, but the named one is only
  // 1000 ms old. Age is measured from the newest version of either kind, so nothing is added.
  ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());
  EXPECT_EQ(files_in_history(), 2u);
  *now_ms = t0 + 700000 + 600000;
  // Now the named version is exactly 600000 ms old, which is enough for a new automatic one. The
  // list puts the newest first, so that one is at the front.
  ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());
  EXPECT_EQ(files_in_history(), 3u);
  EXPECT_TRUE(project_list_versions(svc)->front().automatic);
}

TEST_F(OpenProjectVersions, ARestoreIsOneUndoStepWithTheOpenIdentity) {
  folder = create("Demo").path;
  ASSERT_TRUE(project_append_tracks(svc, {{"a", source_file(root / "a.wav")}}).ok());
  const Document open = project_current_view(svc)->document;
  // A version written by another copy of the project: its id and createdAt are not this one's.
  Document stored_doc = open;
  stored_doc.id = "00000000000000aa";
  stored_doc.createdAt = 7;
  stored_doc.masterDb = -4.5f;
  // The time 1234 becomes the id under which the version is restored below.
  ASSERT_TRUE(project_version_write_at(folder, stored_doc, std::string("v"), false, 1234).ok());
  ASSERT_TRUE(project_append_tracks(svc, {{"b", source_file(root / "b.wav")}}).ok());
  ASSERT_TRUE(project_state_undo(svc).ok());  // a redo step the restore must clear
  ASSERT_TRUE(project_append_tracks(svc, {{"b", source_file(root / "b.wav")}}).ok());
  const Document two_tracks = project_current_view(svc)->document;

  *now_ms += 3000;
  auto restored = project_restore_version(svc, "1234");
  ASSERT_TRUE(restored.ok()) << apperror_display(restored.error());
  // Tracks and masterDb come from the version, id and createdAt from the open document, and
  // modifiedAt from the clock. Taking the version's id would turn the open project into another
  // one.
  EXPECT_EQ(restored->document.tracks, stored_doc.tracks);
  EXPECT_EQ(restored->document.masterDb, -4.5f);
  EXPECT_EQ(restored->document.id, open.id);
  EXPECT_EQ(restored->document.createdAt, open.createdAt);
  EXPECT_EQ(restored->document.modifiedAt, *now_ms);
  EXPECT_TRUE(restored->dirty);
  EXPECT_FALSE(restored->can_redo);
  // Still only the version written above: restoring does not add one for the state it replaces,
  // which stays reachable through undo.
  EXPECT_EQ(files_in_history(), 1u);
  // A single undo must bring back the whole earlier document, the second track and the old
  // masterDb together.
  EXPECT_EQ(project_state_undo(svc)->document, two_tracks);

  // A version equal to the open document but for modifiedAt records nothing.
  ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());
  Document same = project_current_view(svc)->document;
  // The save just before left the project clean, so a restore that recorded a step here would show
  // up as dirty.
  same.modifiedAt = 99;
  ASSERT_TRUE(project_version_write_at(folder, same, std::nullopt, false, 5678).ok());
  const ProjectView before = *project_current_view(svc);
  auto nothing = project_restore_version(svc, "5678");
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(project_view_to_json(nothing.value()), project_view_to_json(before));
  EXPECT_FALSE(nothing->dirty);
}

TEST_F(OpenProjectVersions, OnlyAReadableVersionNamedInDigitsIsRestored) {
  EXPECT_EQ(project_restore_version(svc, "1").error(), app_error_new("project.notOpen"));
  folder = create("Demo").path;
  const Document doc = project_current_view(svc)->document;
  ASSERT_TRUE(project_version_write_at(folder, doc, std::nullopt, false, 1000).ok());
  const std::string good = testing::read_text(history() / "1000.json");
  std::string newer = good;
  newer.replace(newer.find("\"schemaVersion\": 1"), 18, "\"schemaVersion\": 2");
  std::string invalid = good;
  // The result is well-formed JSON with the current schema version, so only validation of the
  // empty name can reject it.
  invalid.replace(invalid.find("\"name\": \"Demo\""), 14, "\"name\": \"\"");
  write_text(history() / "777.json", "{ not json");
  write_text(history() / "778.json", newer);
  write_text(history() / "779.json", invalid);
  write_text(history() / "old.json", good);  // neither listed nor restorable
  write_text(folder / "12.json", good);      // beside history, not in it
  // The ids cover text that is not plain ASCII digits, files that exist but cannot be read as a
  // version (777 to 779), a number without a file, and one too large for 64 bits. "../12" would
  // reach the good file beside history if the id were joined to the path unchecked. One error
  // serves all of them.
  for (const std::string id : {"12a", "", "-1000", "+1000", " 1000", "1000 ", "1e3", "\xd9\xa3", "old", "777",
                               "778", "779", "12345", "../12", "99999999999999999999999999"}) {
    SCOPED_TRACE(id);
    auto r = project_restore_version(svc, id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), app_error_new("project.versionNotFound"));
  }
  const ProjectView view = *project_current_view(svc);
  // None of the refused restores may have touched the document or left an undo step.
  EXPECT_FALSE(view.dirty);
  EXPECT_FALSE(view.can_undo);
  const auto list = project_list_versions(svc);
  ASSERT_TRUE(list.ok());
  std::vector<std::string> ids;
  for (const auto& v : list.value()) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1000"}));
  EXPECT_TRUE(project_restore_version(svc, "1000").ok());
}

}  // namespace
}  // namespace zv
