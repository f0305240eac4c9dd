// The open project: creating, opening (the lock, the autosave left by an earlier run, the projects row),
// saving with the player's transport and the automatic versions, closing.
#include <cmath>
#include <limits>

#include "app/src/project/project_history.h"
#include "app/src/project/tests/project_service_fixture.h"
#include "app/src/project/version_files.h"
#include "app/src/store/projects_db.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::ProjectFixture;
using testing::read_text;
using testing::write_text;

using ProjectService_ = ProjectFixture;

// The tests drive the project service through the fixture's svc and then compare the returned view
// or error with the files in the project folder and the row in the store. Time comes from the
// now_ms counter that the service's clock reads, so timestamps are exact and move only when a test
// adds to them. The changes counter shows which calls sent a notification. Since svc keeps one
// project open at a time, creating or opening another needs the current one to be clean. opened_at
// looks at the store's side: it matches the path text exactly and gives nullopt when no row has
// it.
std::optional<std::int64_t> opened_at(Store& store, const std::string& path) {
  const auto rows = db_projects_list(store).value();
  for (const auto& row : rows)
    if (row.path == path) return row.opened_at;
  return std::nullopt;
}

TEST_F(ProjectService_, CreateOpensLocksAndRefusesWhatWouldLoseWork) {
  const ProjectView demo = create("Demo");
  EXPECT_EQ(demo.path, (projects() / "Demo.zorvane").string());
  EXPECT_FALSE(demo.dirty);
  EXPECT_FALSE(demo.can_undo);
  EXPECT_EQ(demo.document.name, "Demo");
  EXPECT_EQ(demo.document.createdAt, *now_ms);
  EXPECT_EQ(read_text(fs::path(demo.path) / ".lock"), std::to_string(::getpid()));
  EXPECT_EQ(stored(demo.path), demo.document);
  EXPECT_EQ(*changes, 1);
  EXPECT_EQ(opened_at(*store, demo.path), *now_ms);

  // Demo is still clean here, so the refusal comes from the name: whitespace alone counts as
  // blank, although the string is not empty.
  auto blank = project_create_at(svc, projects(), " \t", std::nullopt);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), app_error_new("project.invalid", "name"));

  // The unsaved track makes Demo dirty, which is what blocks the next create. The error names the
  // project that would lose work, not the one asked for.
  ASSERT_TRUE(project_append_tracks(svc, {{"a", source_file(root / "a.wav")}}).ok());
  auto other = project_create_at(svc, projects(), "Autre", std::nullopt);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), apperror_add_param_str(app_error_new("project.unsaved"), "name", "Demo"));
  // The refusal must come before anything reaches the disk, or a failed create would leave a
  // folder behind.
  EXPECT_FALSE(fs::exists(projects() / "Autre.zorvane"));

  // The open folder again, in other spellings: its view, and nothing touched.
  *now_ms += 5000;
  // A trailing slash, a "." and an "x/.." must all lead to the same open project. The folder x is
  // never created, so recognising the last spelling cannot rely on it existing.
  for (const std::string& again : {demo.path, (projects() / "." / "Demo.zorvane/").string(),
                                   (projects() / "x" / ".." / "Demo.zorvane").string()}) {
    auto v = project_open_at(svc, again);
    ASSERT_TRUE(v.ok()) << again;
    EXPECT_EQ(v->path, demo.path);
    EXPECT_TRUE(v->dirty);
  }
  EXPECT_EQ(*changes, 1);
  // The clock has moved by 5000 ms since the create, so a row rewritten by the reopening would
  // show the later time.
  EXPECT_EQ(opened_at(*store, demo.path), *now_ms - 5000);
}

TEST_F(ProjectService_, AFolderIsOpenInOnePlaceOnly) {
  const ProjectView a = create("A");
  const ProjectView b = create("B");  // A was clean: released
  EXPECT_FALSE(fs::exists(fs::path(a.path) / ".lock"));
  EXPECT_TRUE(fs::exists(fs::path(b.path) / ".lock"));

  // A second service stands for another instance: the lock is per open file, not per process.
  ProjectService elsewhere = projects_service_new(store, {});
  // svc still holds B's lock, so B is refused here. A's lock was dropped when svc moved on to B,
  // so the same second service can open A.
  auto refused = project_open_at(elsewhere, b.path);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), apperror_add_param_str(app_error_new("project.alreadyOpen"), "path", b.path));
  EXPECT_TRUE(project_open_at(elsewhere, a.path).ok());

  // Closing frees the lock at once. The second service has A open and clean, so it can move over
  // to B.
  ASSERT_TRUE(project_close_current(svc, false).ok());
  EXPECT_FALSE(fs::exists(fs::path(b.path) / ".lock"));
  EXPECT_TRUE(project_open_at(elsewhere, b.path).ok());
  // TearDown releases only svc, so this service has to give up its lock before the folder is
  // removed.
  project_release_current(elsewhere);

  auto none = project_open_at(svc, root / "nowhere");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(),
            apperror_add_param_str(app_error_new("project.notFound"), "path", (root / "nowhere").string()));
  EXPECT_EQ(project_open_at(svc, "").error().code, "io.error");
}

TEST_F(ProjectService_, TheAutosaveOfAnEarlierRunIsOfferedDeletedOrSetAside) {
  const ProjectView v = create("Demo");
  const fs::path folder = v.path;
  ASSERT_TRUE(project_close_current(svc, false).ok());
  // Both copies carry a later modifiedAt, but only the second also differs in content. A later
  // timestamp alone must not lead to an offer.
  Document same = v.document;
  same.modifiedAt += 777;
  Document changed = v.document;
  changed.name = "Demo modifiée";
  changed.modifiedAt += 999;
  // The length 18 covers the key, the colon, one space and the digit, so this depends on the
  // spacing of the pretty serializer. If that changed, find would return npos and replace would
  // throw.
  std::string newer = document_serialize_pretty(v.document);
  newer.replace(newer.find("\"schemaVersion\": 1"), 18, "\"schemaVersion\": 2");

  struct Case {
    const char* what;
    std::optional<std::string> autosave;  // none: no file
    std::optional<std::int64_t> recoverable;
    bool kept;       // autosave.json still there
    bool set_aside;  // moved to autosave.json.unreadable-<ms>
  } cases[] = {
      {"none", std::nullopt, std::nullopt, false, false},
      {"equal but for modifiedAt", document_serialize_pretty(same), std::nullopt, false, false},
      {"different", document_serialize_pretty(changed), changed.modifiedAt, true, false},
      {"newer schema", newer, std::nullopt, false, true},
      {"not JSON", std::string("{"), std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path autosave = folder / "autosave.json";
    if (c.autosave) write_text(autosave, *c.autosave);
    // Leftovers of interrupted writes, one with the plain temporary name and one with a longer,
    // numbered name. Opening has to remove both, whatever it decides about the autosave.
    write_text(folder / "project.json.tmp", "left over");
    write_text(folder / "project.json.123-4-ab.tmp", "left over");
    *now_ms += 1;
    auto opened = project_open_at(svc, folder);
    ASSERT_TRUE(opened.ok()) << apperror_display(opened.error());
    EXPECT_EQ(opened->recoverable, c.recoverable);
    EXPECT_EQ(fs::exists(autosave), c.kept);
    // The suffix is the clock's time at the opening. Because the clock moves by 1 ms per case, the
    // fourth and fifth cases look for names ending in 4 and 5, and neither can be satisfied by the
    // other's file.
    const fs::path aside = folder / ("autosave.json.unreadable-" + std::to_string(*now_ms));
    EXPECT_EQ(fs::exists(aside), c.set_aside);
    if (c.set_aside) {
      EXPECT_EQ(read_text(aside), *c.autosave);
    }
    EXPECT_FALSE(fs::exists(folder / "project.json.tmp"));
    EXPECT_FALSE(fs::exists(folder / "project.json.123-4-ab.tmp"));
    // The project must be closed before the next case, since opening a folder that is already open
    // only returns its view and would skip the autosave handling.
    ASSERT_TRUE(project_close_current(svc, true).ok());
    fs::remove(autosave);
  }
}

TEST_F(ProjectService_, AnOpeningTheStoreCannotRecordStillOpens) {
  // With query_only on, SQLite refuses writes on this connection, so the projects row cannot be
  // recorded. The project must still become the current one and send its notification.
  ASSERT_TRUE(store->lock()->execute("PRAGMA query_only = ON", {}).ok());
  auto v = project_create_at(svc, projects(), "Demo", std::nullopt);
  ASSERT_TRUE(v.ok()) << apperror_display(v.error());
  ASSERT_TRUE(project_current_view(svc).has_value());
  EXPECT_EQ(project_current_view(svc)->path, v->path);
  EXPECT_EQ(*changes, 1);
}

TEST_F(ProjectService_, SaveWritesWhereThePlayerStandsOnlyWhenTheDocumentAcceptsIt) {
  const ProjectView v = create("Demo");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  using Loop = std::optional<std::pair<double, double>>;
  // playhead and looped are the values expected in the saved file. Position and loop are judged
  // separately: position 4.0 with a loop ending at infinity keeps 4.0 and drops the loop. An empty
  // loop (5.0 to 5.0), a negative start or a bound that is not finite gives no loop.
  struct Case {
    TransportSnapshot transport;
    double playhead;
    Loop looped;
  } cases[] = {
      {{12.5, Loop{{2.0, 8.0}}}, 12.5, Loop{{2.0, 8.0}}}, {{0.0, Loop{{0.0, 0.5}}}, 0.0, Loop{{0.0, 0.5}}},
      {{-3.0, Loop{{5.0, 5.0}}}, 0.0, std::nullopt},      {{nan, Loop{{nan, 1.0}}}, 0.0, std::nullopt},
      {{inf, Loop{{-1.0, 2.0}}}, 0.0, std::nullopt},      {{4.0, Loop{{1.0, inf}}}, 4.0, std::nullopt},
      {{4.0, std::nullopt}, 4.0, std::nullopt},
  };
  // The rows share one open project, so order matters: the third row follows a saved loop of 0.0
  // to 0.5 and expects none, which shows that a bad loop clears the earlier one instead of leaving
  // it.
  for (const auto& c : cases) {
    auto saved = project_save_current(svc, c.transport);
    ASSERT_TRUE(saved.ok()) << apperror_display(saved.error());
    const Document d = stored(v.path);
    EXPECT_EQ(d.playhead, c.playhead) << c.transport.position;
    EXPECT_EQ(d.looped, c.looped) << c.transport.position;
    EXPECT_FALSE(saved->dirty);
  }
  // Without a transport the document's own values are written.
  ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());
  // 4.0 was given by the last row's transport, so a save also puts the transport into the document
  // in memory and not just into the file.
  EXPECT_EQ(stored(v.path).playhead, 4.0);
}

TEST_F(ProjectService_, SaveCleansUpAndVersionsEveryTenMinutes) {
  const ProjectView v = create("Demo");
  const fs::path folder = v.path;
  ASSERT_TRUE(project_append_tracks(svc, {{"a", source_file(root / "a.wav")}}).ok());
  write_text(folder / "autosave.json", "{}");

  const std::int64_t first = *now_ms;
  auto saved = project_save_current(svc, std::nullopt);
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(saved->dirty);
  EXPECT_TRUE(saved->can_undo);  // the history stays
  EXPECT_EQ(saved->saved_at, first);
  EXPECT_FALSE(fs::exists(folder / "autosave.json"));
  // One notification from the create and one from the save; appending a track sends none.
  EXPECT_EQ(*changes, 2);
  auto versions = project_versions_read(folder);
  ASSERT_EQ(versions.size(), 1u);  // the first save always writes one
  EXPECT_TRUE(versions[0].automatic);
  EXPECT_EQ(versions[0].savedAt, first);
  EXPECT_EQ(versions[0].trackCount, 1u);

  *now_ms = first + 599999;
  // One millisecond short of ten minutes (600000 ms) adds no version; exactly 600000 ms does, so
  // the limit is inclusive.
  ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());
  EXPECT_EQ(project_versions_read(folder).size(), 1u);
  *now_ms = first + 600000;
  ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());
  EXPECT_EQ(project_versions_read(folder).size(), 2u);

  // A version dated in the future, found at the next opening, never counts as old.
  ASSERT_TRUE(project_close_current(svc, false).ok());
  // The history now holds versions at first, first + 600000 and first + 10000000. The next save
  // runs at first + 5000000, where the newest lies 5000000 ms ahead, so the count stays at 3
  // although the one before it is 4400000 ms old.
  ASSERT_TRUE(project_version_write_at(folder, stored(folder), std::nullopt, true, first + 10000000).ok());
  *now_ms = first + 5000000;
  ASSERT_TRUE(project_open_at(svc, folder).ok());
  ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());
  EXPECT_EQ(project_versions_read(folder).size(), 3u);

  project_release_current(svc);
  EXPECT_EQ(project_save_current(svc, std::nullopt).error(), app_error_new("project.notOpen"));
}

TEST_F(ProjectService_, CloseKeepsAPendingRecoveryOfACleanProjectOnly) {
  // edit makes the project dirty before the close and discard is passed to it. autosave_kept is
  // compared only for rows whose close succeeds.
  struct Case {
    const char* what;
    bool edit;
    bool discard;
    bool closes;
    bool autosave_kept;
  } cases[] = {
      {"clean, kept for the offer", false, false, true, true},
      {"clean, discarded", false, true, true, false},
      {"dirty", true, false, false, true},
      {"dirty, discarded", true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProjectView v = create(std::string("P ") + c.what);
    ASSERT_TRUE(project_close_current(svc, false).ok());
    Document other = v.document;
    // The autosave must differ in more than modifiedAt, or the opening would delete it and leave
    // no recovery to test.
    other.masterDb = -3.0f;
    write_text(fs::path(v.path) / "autosave.json", document_serialize_pretty(other));
    ASSERT_TRUE(project_open_at(svc, v.path)->recoverable.has_value());
    if (c.edit) {
      ASSERT_TRUE(project_append_tracks(svc, {{"a", source_file(root / "a.wav")}}).ok());
    }
    // Read after the create and the opening have sent their notifications, so that only the close
    // is counted.
    const int before = *changes;
    auto closed = project_close_current(svc, c.discard);
    ASSERT_EQ(closed.ok(), c.closes);
    if (c.closes) {
      EXPECT_EQ(closed.value(), v.path);
      EXPECT_FALSE(fs::exists(fs::path(v.path) / ".lock"));
      EXPECT_EQ(*changes, before + 1);
    } else {
      EXPECT_EQ(closed.error().code, "project.unsaved");
      EXPECT_TRUE(project_current_view(svc).has_value());
      // The refused project is still open and dirty; without this discard the next row's create
      // would be refused as well.
      ASSERT_TRUE(project_close_current(svc, true).ok());
      continue;
    }
    EXPECT_EQ(fs::exists(fs::path(v.path) / "autosave.json"), c.autosave_kept);
  }
  const int before = *changes;
  // Closing with nothing open is a success with an empty path, and it sends no notification.
  auto nothing = project_close_current(svc, false);
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing.value().has_value());
  EXPECT_EQ(*changes, before);
}

TEST_F(ProjectService_, TheOpenDocumentIsReadFromMemory) {
  const ProjectView a = create("A");
  ASSERT_TRUE(project_append_tracks(svc, {{"a", source_file(root / "a.wav")}}).ok());
  // Memory holds one track while the file still has none, so the count tells which one was read. A
  // path that is not open goes to the disk instead, hence notFound for B.
  EXPECT_EQ(project_load_document(svc, a.path + "/.")->tracks.size(), 1u);
  EXPECT_EQ(stored(a.path).tracks.size(), 0u);
  EXPECT_TRUE(project_is_open_path(svc, a.path + "/"));
  EXPECT_FALSE(project_is_open_path(svc, projects() / "B.zorvane"));
  EXPECT_EQ(project_load_document(svc, projects() / "B.zorvane").error().code, "project.notFound");
}

TEST_F(ProjectService_, SwitchingLetsThePlayerGoOfThePreviousProjectOnly) {
  // No engine: what matters here is what the player is told to hold.
  Player player;
  player.source = std::make_shared<SharedSource>();
  const ProjectView a = create("A");
  // Makes the player hold A, so the checks below can tell whether a switch let go of it.
  player.source->value = player_source::Project{a.path, {}};

  // A refused switch leaves it playing.
  ASSERT_TRUE(project_append_tracks(svc, {{"a", source_file(root / "a.wav")}}).ok());
  ASSERT_FALSE(project_switch_create(svc, player, projects(), "B", std::nullopt).ok());
  EXPECT_TRUE(std::holds_alternative<player_source::Project>(player.source->value));
  // A has to be clean before the switch to B further down can succeed.
  ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());

  // The same project again: still held.
  ASSERT_TRUE(project_switch_open(svc, player, a.path + "/.").ok());
  EXPECT_TRUE(std::holds_alternative<player_source::Project>(player.source->value));

  auto b = project_switch_create(svc, player, projects(), "B", std::nullopt);
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(std::holds_alternative<player_source::None>(player.source->value));

  // A library file in the player is not the project's business.
  player.source->value = player_source::File{3};
  // This moves from B back to A, a real change of project, yet the player's source stays because
  // it does not belong to a project.
  ASSERT_TRUE(project_switch_open(svc, player, a.path).ok());
  EXPECT_EQ(std::get<player_source::File>(player.source->value).file_id, 3);
}

}  // namespace
}  // namespace zv
