// The catalogue: what the scan registers and how the list reads, forgetting, the search by origin,
// renaming, duplicating and relinking.
#include "app/src/project/project_catalogue.h"

#include "app/src/project/document_cache.h"
#include "app/src/project/project_files.h"
#include "app/src/project/project_history.h"
#include "app/src/project/project_lock.h"
#include "app/src/project/tests/project_service_fixture.h"
#include "app/src/project/version_files.h"
#include "app/src/store/projects_db.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::ProjectFixture;
using testing::read_text;
using testing::repeat;
using testing::write_text;

using ProjectCatalogue = ProjectFixture;

// Keeps the order of the listing, so a comparison with the result checks the sorting as well as
// the set of projects.
std::vector<std::string> names(const std::vector<ProjectSummary>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.name);
  return out;
}

// A valid project folder written directly, as another program or an earlier run leaves it.
void write_project(const fs::path& folder, const std::string& name, std::int64_t created,
                   std::optional<std::string> origin = std::nullopt) {
  // The id is the same on each call. A test that writes two folders this way also shows that
  // projects sharing an id get separate entries in the list.
  Document d;
  d.id = "00000000000000aa";
  d.name = name;
  d.createdAt = d.modifiedAt = created;
  d.origin = std::move(origin);
  write_text(folder / "project.json", document_serialize_pretty(d));
}

// A listing reads a document only when its file changed since the last one (a new file, another size,
// another inode after a replacement); a folder that goes is forgotten.
TEST_F(ProjectCatalogue, TheListReadsAgainOnlyTheDocumentsThatChanged) {
  write_project(projects() / "X.zorvane", "X", 5);
  write_project(projects() / "Y.zorvane", "Y", 6);
  auto listed = [&] { return names(projects_scan_and_list(svc, projects()).value()); };
  // files_read() is a running total, so after the first listing the test compares differences:
  // first + 1 means exactly one document was read again.
  DocumentCache& cache = *svc.documents;
  // Neither project was ever opened, and Y with time 6 comes before X with time 5: the later one
  // leads.
  EXPECT_EQ(listed(), (std::vector<std::string>{"Y", "X"}));
  const std::uint64_t first = cache.files_read();
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(listed(), (std::vector<std::string>{"Y", "X"}));
  EXPECT_EQ(cache.files_read(), first);

  write_project(projects() / "X.zorvane", "Xavier", 5);  // rewritten in place, longer
  EXPECT_EQ(listed(), (std::vector<std::string>{"Y", "Xavier"}));
  EXPECT_EQ(cache.files_read(), first + 1);
  Document z = project_read_in_dir(projects() / "Y.zorvane").value();
  // "Y" and "Z" take the same number of bytes, so a comparison of sizes alone would go on showing
  // the old name.
  z.name = "Z";  // the same size, replaced as the program replaces it
  ASSERT_TRUE(project_write_document_file(projects() / "Y.zorvane" / "project.json", z).ok());
  EXPECT_EQ(listed(), (std::vector<std::string>{"Z", "Xavier"}));
  EXPECT_EQ(cache.files_read(), first + 2);

  // Forgetting has to come before the removal. A folder that merely vanishes keeps its row and
  // would still be listed, with an error.
  ASSERT_TRUE(project_forget_path(svc, projects() / "X.zorvane").ok());
  fs::remove_all(projects() / "X.zorvane");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Z"}));
  // Only the entry of Y.zorvane is left: the cache must drop X.zorvane, or it would grow with each
  // project that goes away.
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(ProjectCatalogue, ScanRegistersProjectFoldersAndTheListKeepsEveryRow) {
  // The clock moves by 10 between the steps, so B is opened at +10 and A again at +20. That gives
  // the expected order A, B, and then X, which was never opened.
  const ProjectView a = create("A");
  *now_ms += 10;
  const ProjectView b = create("B");
  *now_ms += 10;
  ASSERT_TRUE(project_open_at(svc, a.path).ok());
  // The extension counts in upper case too. The other three folders must get no row: one has no
  // project.json, one has a document that does not parse, and one lacks the extension.
  write_project(projects() / "X.ZORVANE", "X", 5);
  write_text(projects() / "Empty.zorvane" / "readme.txt", "");
  write_text(projects() / "Bad.zorvane" / "project.json", "{");
  write_project(projects() / "Plain", "Not a project folder", 6);

  // A trailing "/" on the setting names the same folders.
  for (const std::string& dir : {projects().string(), projects().string() + "/"}) {
    // The scan runs once for each spelling on the same store. If the slash ended up in the stored
    // paths, the second pass would add the same projects again and the list would be longer than
    // three.
    auto list = projects_scan_and_list(svc, dir);
    ASSERT_TRUE(list.ok()) << apperror_display(list.error());
    EXPECT_EQ(names(list.value()), (std::vector<std::string>{"A", "B", "X"})) << dir;
  }
  auto list = projects_scan_and_list(svc, projects()).value();
  EXPECT_TRUE(list[0].open);
  EXPECT_FALSE(list[1].open);
  // The clock has not moved since A was reopened, so its opening time is still the current time.
  EXPECT_EQ(list[0].opened_at, *now_ms);
  EXPECT_EQ(list[2].path, (projects() / "X.ZORVANE").string());
  EXPECT_FALSE(list[2].opened_at.has_value());

  // The open project is summarised from memory; a vanished folder keeps its row, with its error.
  ASSERT_TRUE(project_append_tracks(svc, {{"a", source_file(root / "a.wav")}}).ok());
  // B was closed when A was opened again, so its folder can go without touching the open project.
  fs::remove_all(b.path);
  list = projects_scan_and_list(svc, projects()).value();
  ASSERT_EQ(list.size(), 3u);
  // The track was appended but not saved, so a summary read from A's project.json would count 0
  // here.
  EXPECT_EQ(list[0].track_count, 1u);
  EXPECT_EQ(list[0].duration_ms, 1000);
  // The name can only come from the stored row, as the document is gone. What only the document
  // knows falls back to zero or to no value.
  EXPECT_EQ(list[1].name, "B");
  ASSERT_TRUE(list[1].error.has_value());
  EXPECT_EQ(list[1].error->code, "project.notFound");
  EXPECT_EQ(list[1].track_count, 0u);
  EXPECT_FALSE(list[1].modified_at.has_value());
  // Compares the exact text, so the order of the keys matters too, and absent values must be
  // written as null rather than left out. The path is pasted in unescaped, which needs a temporary
  // folder whose name holds no quote or backslash.
  EXPECT_EQ(json_write(project_summary_json(list[2])),
            R"({"path":")" + (projects() / "X.ZORVANE").string() +
                R"(","name":"X","createdAt":5,"openedAt":null,"modifiedAt":5,"trackCount":0,)"
                R"("durationMs":0,"open":false,"error":null})");
}

TEST_F(ProjectCatalogue, ForgettingTheOpenProjectIsRefused) {
  const ProjectView a = create("A");
  ASSERT_TRUE(project_close_current(svc, false).ok());
  const ProjectView b = create("B");
  // The "/." spells the folder differently from the stored path. A plain comparison of strings
  // would miss that this is the open project and let it be forgotten.
  EXPECT_EQ(project_forget_path(svc, b.path + "/.").error(), app_error_new("project.isOpen"));
  // Counted after the refusal, so the increase of one belongs to the successful call alone.
  const int before = *changes;
  ASSERT_TRUE(project_forget_path(svc, a.path + "/").ok());
  EXPECT_EQ(*changes, before + 1);
  auto rows = db_projects_list(*store).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, b.path);
  // Back with the next scan: it still lies in the projects folder.
  EXPECT_EQ(projects_scan_and_list(svc, projects())->size(), 2u);
  // Forgetting removes the row and never the user's files, which is why the scan above could bring
  // A back.
  EXPECT_TRUE(fs::exists(fs::path(a.path) / "project.json"));
}

TEST_F(ProjectCatalogue, TheLatestProjectOfAnOriginIsFound) {
  // These folders are never scanned into the store: the search takes only a directory and reads
  // what lies there. "Other" has the latest time of all, 900, but its origin differs in the last
  // letter, so it must not win.
  write_project(projects() / "Old.zorvane", "Old", 100, "sendra-mend:abc");
  write_project(projects() / "New.ZORVANE", "New", 200, "sendra-mend:abc");
  write_project(projects() / "Other.zorvane", "Other", 900, "sendra-mend:abd");
  write_project(projects() / "Tie b.zorvane", "Tie b", 300, "k");
  write_project(projects() / "Tie a.zorvane", "Tie a", 300, "k");
  EXPECT_EQ(project_find_by_origin(projects(), "sendra-mend:abc"), projects() / "New.ZORVANE");
  // Both were created at 300, so the time does not decide. The greater name wins, which makes the
  // answer independent of the order in which the directory is read.
  EXPECT_EQ(project_find_by_origin(projects().string() + "/", "k"), projects() / "Tie b.zorvane");
  // An origin has to match as a whole; the start of a stored one is not enough.
  EXPECT_EQ(project_find_by_origin(projects(), "sendra-mend:ab"), std::nullopt);
  // A folder that does not exist counts as nothing found, not as an error.
  EXPECT_EQ(project_find_by_origin(root / "nowhere", "k"), std::nullopt);
}

TEST_F(ProjectCatalogue, RenameOfAClosedProjectRewritesItUnderItsLock) {
  const ProjectView v = create("Demo");
  ASSERT_TRUE(project_close_current(svc, false).ok());
  const std::string before = read_text(fs::path(v.path) / "project.json");

  // A name may have 120 characters, so 121 is the shortest that fails. The refusal must leave the
  // document byte for byte as it was and no lock file behind.
  auto too_long = project_rename_at(svc, v.path, repeat("n", 121));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), app_error_new("project.invalid", "name"));
  EXPECT_EQ(read_text(fs::path(v.path) / "project.json"), before);
  EXPECT_FALSE(fs::exists(fs::path(v.path) / ".lock"));

  {
    // The block limits how long the lock is held. The rename further down has to take the same
    // lock and would fail with the same error if this one were still alive.
    auto held = project_lock_acquire(v.path);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(project_rename_at(svc, v.path, "X").error(),
              apperror_add_param_str(app_error_new("project.alreadyOpen"), "path", v.path));
  }

  *now_ms += 42;
  const int changes_before = *changes;
  auto renamed = project_rename_at(svc, v.path, "  Nouveau nom ");
  ASSERT_TRUE(renamed.ok());
  // Success has two forms: a closed project gives an empty optional, since there is no open state
  // to show, while the open project gives its new view.
  EXPECT_FALSE(renamed->has_value());
  EXPECT_EQ(*changes, changes_before + 1);
  const Document d = stored(v.path);
  EXPECT_EQ(d.name, "Nouveau nom");
  EXPECT_EQ(d.modifiedAt, *now_ms);
  EXPECT_FALSE(fs::exists(fs::path(v.path) / ".lock"));
  auto rows = db_projects_list(*store).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Nouveau nom");
  // The clock stood still while the project was created and opened, so the creation time can serve
  // as the expected opening time.
  EXPECT_EQ(rows[0].opened_at, v.document.createdAt);  // kept
  EXPECT_TRUE(fs::exists(v.path));                     // the folder keeps its name
}

TEST_F(ProjectCatalogue, RenameOfTheOpenProjectIsAnUndoStep) {
  const ProjectView v = create("Demo");
  const int before = *changes;
  auto renamed = project_rename_at(svc, v.path, " Autre ");
  ASSERT_TRUE(renamed.ok());
  ASSERT_TRUE(renamed->has_value());
  EXPECT_EQ((*renamed)->document.name, "Autre");
  EXPECT_TRUE((*renamed)->dirty);
  // The new name lives only in memory until a save. The file keeps the old one, and no change of
  // the catalogue is signalled, unlike for a closed project.
  EXPECT_EQ(stored(v.path).name, "Demo");
  EXPECT_EQ(*changes, before);
  EXPECT_EQ(project_state_undo(svc)->document.name, "Demo");
}

TEST_F(ProjectCatalogue, DuplicateCopiesTheDocumentAndMediaOnly) {
  // " (copie)" takes 8 of the 120 characters, so the name is cut to 112: the 110 letters d and two
  // of the blanks. Those blanks are trimmed before the suffix is added, which leaves no double
  // space in the result.
  const std::string name = repeat("d", 110) + "    " + repeat("e", 6);  // 120 characters
  const ProjectView v = create(name, std::string("tessor-slicer:abc"));
  const fs::path src = v.path;
  write_text(src / "media" / "take 1.wav", "take one");
  write_text(src / "media" / "sub" / "b.wav", "bee");
  write_text(src / "autosave.json", "{}");
  // The source needs a stored version and an autosave of its own, or their absence from the copy
  // would prove nothing.
  ASSERT_TRUE(project_version_write_at(src, v.document, std::string("v"), false, 5).ok());
  ASSERT_TRUE(project_append_tracks(svc, {{"t", source_file(root / "a.wav")}}).ok());  // unsaved

  *now_ms += 1000;
  auto copy = project_duplicate_at(svc, src, projects());
  ASSERT_TRUE(copy.ok()) << apperror_display(copy.error());
  const fs::path dst = copy.value();
  const Document d = stored(dst);
  EXPECT_EQ(d.name, repeat("d", 110) + " (copie)");
  // The copy is a project in its own right with a new id and creation time, yet it keeps the
  // origin of its source.
  EXPECT_NE(d.id, v.document.id);
  EXPECT_EQ(d.createdAt, *now_ms);
  EXPECT_EQ(d.origin, v.document.origin);
  EXPECT_EQ(d.tracks.size(), 1u);  // the open document, unsaved edits included
  EXPECT_EQ(read_text(dst / "media" / "take 1.wav"), "take one");
  EXPECT_EQ(read_text(dst / "media" / "sub" / "b.wav"), "bee");
  EXPECT_FALSE(fs::exists(dst / "history"));
  EXPECT_FALSE(fs::exists(dst / "autosave.json"));
  EXPECT_FALSE(fs::exists(dst / ".lock"));
  // No scan has run since the copy was made, so the row must have been added by the duplication
  // itself.
  bool listed = false;
  const auto rows = db_projects_list(*store).value();
  for (const auto& row : rows) listed = listed || row.path == dst.string();
  EXPECT_TRUE(listed);

  // The appended track is still unsaved here, hence true where the other closes pass false.
  ASSERT_TRUE(project_close_current(svc, true).ok());
  const ProjectView short_name = create("Demo");
  ASSERT_TRUE(project_close_current(svc, false).ok());
  EXPECT_EQ(project_duplicate_at(svc, short_name.path, projects()).value(),
            (projects() / "Demo (copie).zorvane").string());
  // Both copies start from the name "Demo", so they want the same folder. The second gets the next
  // free number instead of replacing the first.
  EXPECT_EQ(project_duplicate_at(svc, short_name.path, projects()).value(),
            (projects() / "Demo (copie) (2).zorvane").string());
}

TEST_F(ProjectCatalogue, AFailedDuplicateLeavesNothing) {
  const ProjectView v = create("Demo");
  write_text(fs::path(v.path) / "media" / "a.wav", "a");
  // With query_only, SQLite still answers reads but refuses writes. The files can be copied,
  // registering the copy fails, and the folder already made has to be taken away again.
  ASSERT_TRUE(store->lock()->execute("PRAGMA query_only = ON", {}).ok());
  auto copy = project_duplicate_at(svc, v.path, projects());
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error().code, "store.error");
  EXPECT_FALSE(fs::exists(projects() / "Demo (copie).zorvane"));
}

TEST_F(ProjectCatalogue, RelinkNeedsTheSameContentUnlessForced) {
  create("Demo");
  // The hash stands for the content: "moved" has the same one as the old source under another
  // path, while "other" differs.
  const TrackSource old_source = source_file(root / "a.wav", std::string(64, 'a'));
  ASSERT_TRUE(project_append_tracks(svc, {{"Basse", old_source}}).ok());
  const std::string id = project_current_view(svc)->document.tracks[0].id;
  const TrackSource moved = source_file(root / "moved.wav", std::string(64, 'a'));
  const TrackSource other = source_file(root / "other.wav", std::string(64, 'f'));

  EXPECT_EQ(project_relink_track(svc, id, other, false).error(),
            apperror_add_param_str(app_error_new("project.relinkMismatch"), "name", "Basse"));
  // Forcing waives only the comparison of contents; the track must still exist.
  EXPECT_EQ(project_relink_track(svc, "nope", moved, true).error(), app_error_new("project.trackNotFound"));
  auto same = project_relink_track(svc, id, moved, false);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->document.tracks[0].source, moved);
  auto forced = project_relink_track(svc, id, other, true);
  ASSERT_TRUE(forced.ok());
  EXPECT_EQ(forced->document.tracks[0].source, other);
  // Each relink is its own undo step, so undoing the forced one returns to "moved" and not to the
  // first file.
  EXPECT_EQ(project_state_undo(svc)->document.tracks[0].source, moved);

  project_release_current(svc);
  // The id was valid a moment ago, so the error shows that the check for an open project comes
  // before the search for the track.
  EXPECT_EQ(project_relink_track(svc, id, other, true).error(), app_error_new("project.notOpen"));
}

}  // namespace
}  // namespace zv
