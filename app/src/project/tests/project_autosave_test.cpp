// Autosave and recovery on clocks the test moves: when the publisher's check writes, what a failed write
// leaves, the exit, and the recovery offer taken, refused or failing.
#include "app/src/project/project_autosave.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "app/src/project/project_history.h"
#include "app/src/project/tests/project_service_fixture.h"
#include "app/src/project/version_files.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::ProjectFixture;
using testing::read_text;
using testing::write_text;

// Builds on a fixture that supplies the service and both clocks. SetUp leaves the project "Demo"
// created and open, so a test can edit at once and must close it before reopening the same folder.
class ProjectAutosave : public ProjectFixture {
 protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    folder = create("Demo").path;
  }

  // One recorded change of the open document.
  void edit() {
    Document d = project_current_view(svc)->document;
    // The counter makes every call produce a new value, -0.25 then -0.5 and so on, so no edit
    // repeats the one before. It keeps counting across the cases of a test.
    d.masterDb = -0.25f * static_cast<float>(++edits);
    // A failed ASSERT in a helper returns from the helper alone; the calling test goes on.
    ASSERT_TRUE(project_apply_document(svc, d, std::nullopt).ok());
  }
  // Moves the monotonic and the wall clock by the same amount, so that elapsed delays and the
  // timestamps compared with now_ms stay in step.
  void advance_ms(std::int64_t ms) {
    *mono_ms += ms;
    *now_ms += ms;
  }
  fs::path autosave() const { return folder / "autosave.json"; }
  std::string pretty_current() { return document_serialize_pretty(project_current_view(svc)->document); }

  fs::path folder;
  int edits = 0;
};

TEST_F(ProjectAutosave, DueAfterTwoQuietSecondsOrThirtySinceTheFirstChange) {
  EXPECT_FALSE(project_autosave_tick(svc));  // open and clean
  struct Case {
    const char* what;
    std::int64_t first_to_last_ms;  // between the first and the last edit
    std::int64_t quiet_ms;          // since the last edit
    // Either limit is enough: 2000 ms of quiet, or 30000 ms since the first unsaved edit. Third
    // case: 28000 + 1999 = 29999 with 1999 quiet, so neither is reached. The fourth adds 1 ms and
    // meets the second limit exactly. The last has only 100 ms of quiet, but 29900 + 100 = 30000.
    bool due;
  } cases[] = {
      {"one edit, 1.999 s ago", 0, 1999, false},
      {"one edit, 2 s ago", 0, 2000, true},
      {"a stream, 29.999 s since its first edit", 28000, 1999, false},
      {"a stream, 30 s since its first edit", 28001, 1999, true},
      {"a stream still going at 30 s", 29900, 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Saving makes the document clean again, so the next edit counts as a first change whatever
    // the previous case left pending. The old autosave goes too, so that a file found later was
    // written by this case.
    ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());
    fs::remove(autosave());
    edit();
    advance_ms(c.first_to_last_ms);
    // A second edit restarts the quiet delay but not the thirty seconds, which still run from the
    // first one.
    if (c.first_to_last_ms > 0) edit();
    advance_ms(c.quiet_ms);
    const auto view = project_autosave_tick(svc);
    ASSERT_EQ(view.has_value(), c.due);
    if (!c.due) {
      EXPECT_FALSE(fs::exists(autosave()));
      continue;
    }
    EXPECT_EQ(view->autosaved_at, *now_ms);
    EXPECT_FALSE(view->autosave_error);
    EXPECT_TRUE(view->dirty);  // not a save
    EXPECT_EQ(read_text(autosave()), pretty_current());
    // Written once: the next ticks have nothing to do until the next change.
    advance_ms(60000);
    // A minute exceeds both limits, so an empty result shows that the write cleared the pending
    // change rather than that it is too early.
    EXPECT_FALSE(project_autosave_tick(svc));
  }
  ASSERT_TRUE(project_close_current(svc, true).ok());
  // The last case left the document dirty; once closed, there is nothing for a tick to write.
  EXPECT_FALSE(project_autosave_tick(svc));
}

TEST_F(ProjectAutosave, EditsEverySecondAreSavedAtThirtySecondsAndTwoAfterTheLast) {
  const std::size_t versions = project_versions_read(folder).size();
  const std::optional<std::int64_t> saved_at = project_current_view(svc)->saved_at;
  std::vector<std::int64_t> written;  // ms since the first edit, at each tick that wrote
  for (std::int64_t t = 0; t <= 60000; t += 500) {
    // The edit comes before the tick of the same instant, so the write at 30000 already holds the
    // edit made at 30000. The one at 31000 then starts a new thirty-second count.
    if (t % 1000 == 0 && t <= 44000) edit();
    if (auto v = project_autosave_tick(svc)) {
      written.push_back(t);
      EXPECT_EQ(read_text(autosave()), pretty_current()) << t;
      EXPECT_TRUE(v->dirty);
      EXPECT_EQ(v->saved_at, saved_at);
    }
    advance_ms(500);
  }
  // Edits one second apart never leave two quiet seconds, so the first write comes from the
  // thirty-second limit. The second count would end at 61000, but the last edit is at 44000 and
  // two quiet seconds bring the write at 46000.
  EXPECT_EQ(written, (std::vector<std::int64_t>{30000, 46000}));
  // An autosave adds no entry to the version history, just as it left saved_at unchanged above.
  EXPECT_EQ(project_versions_read(folder).size(), versions);
}

TEST_F(ProjectAutosave, AFailedWriteIsRecordedAndWaitsForTheNextChange) {
  // A non-empty folder where the file should go cannot be replaced.
  write_text(autosave() / "x", "occupied");
  edit();
  advance_ms(2000);
  auto failed = project_autosave_tick(svc);
  ASSERT_TRUE(failed);
  ASSERT_TRUE(failed->autosave_error);
  EXPECT_EQ(failed->autosave_error->code, "io.error");
  ASSERT_TRUE(failed->autosave_error->params.count("detail"));
  EXPECT_FALSE(failed->autosave_error->params.at("detail").empty());
  EXPECT_FALSE(failed->autosaved_at);
  // A failed write must leave no temporary file behind in the project folder.
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();

  // Twenty seconds of ticks, ten times the quiet delay: the failed change is not tried again by
  // itself.
  for (int i = 0; i < 40; ++i) {
    advance_ms(500);
    EXPECT_FALSE(project_autosave_tick(svc)) << "retried without a change";
  }
  // A new change arms the autosave again. The folder is still in the way, so this attempt fails as
  // well and is reported anew.
  edit();
  advance_ms(2000);
  auto again = project_autosave_tick(svc);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->autosave_error);

  // The obstacle is a non-empty folder, which takes remove_all; plain remove would fail on it.
  fs::remove_all(autosave());
  edit();
  advance_ms(2000);
  auto saved = project_autosave_tick(svc);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->autosave_error);
  EXPECT_EQ(saved->autosaved_at, *now_ms);
  EXPECT_EQ(read_text(autosave()), pretty_current());
}

TEST_F(ProjectAutosave, ExitWritesADirtyProjectOnlyAndAlwaysLetsGo) {
  struct Case {
    const char* what;
    bool offer;  // an autosave.json from an earlier run, offered at opening
    bool edit;
    bool written;
  } cases[] = {
      {"clean", false, false, false},
      {"clean with an offer", true, false, false},
      {"dirty", false, true, true},
      {"dirty with an offer", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Closes without saving the project that SetUp, or the end of the previous pass, left open.
    // The autosave for this case can then be put in place before the opening that looks for it.
    ASSERT_TRUE(project_close_current(svc, true).ok());
    Document other = stored(folder);
    other.name = "Autre";
    other.modifiedAt += 5;
    if (c.offer) write_text(autosave(), document_serialize_pretty(other));
    ASSERT_TRUE(project_open_at(svc, folder).ok());
    ASSERT_EQ(project_current_view(svc)->recoverable.has_value(), c.offer);
    const std::string before = c.offer ? read_text(autosave()) : "";
    if (c.edit) edit();
    // Builds the file expected after the exit: masterDb from the edit, the name from the offer,
    // and the later of the two modification times.
    Document doc = project_current_view(svc)->document;
    if (c.offer) {
      // The offer's own edit comes along with the one made since.
      doc.name = other.name;
      doc.modifiedAt = std::max(doc.modifiedAt, other.modifiedAt);
    }

    project_autosave_on_exit(svc);
    EXPECT_FALSE(project_current_view(svc));
    // The exit closes the project and gives up its lock in all four cases, whether or not it wrote
    // anything.
    EXPECT_FALSE(fs::exists(folder / ".lock"));
    if (c.written) {
      EXPECT_EQ(read_text(autosave()), document_serialize_pretty(doc));
      // The next opening offers it back.
      auto reopened = project_open_at(svc, folder);
      ASSERT_TRUE(reopened.ok());
      EXPECT_EQ(reopened->recoverable, doc.modifiedAt);
      ASSERT_TRUE(project_close_current(svc, true).ok());
    } else if (c.offer) {
      // With no edit since the opening, the offered file must survive the exit byte for byte, so
      // the offer is not lost.
      EXPECT_EQ(read_text(autosave()), before);
    } else {
      EXPECT_FALSE(fs::exists(autosave()));
    }
    fs::remove(autosave());
    ASSERT_TRUE(project_open_at(svc, folder).ok());
  }
  project_autosave_on_exit(svc);
  project_autosave_on_exit(svc);  // nothing open: nothing to do
}

TEST_F(ProjectAutosave, AnAcceptedRecoveryIsOneUndoStepOfTheOpenProject) {
  ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());
  ASSERT_TRUE(project_close_current(svc, false).ok());
  const Document saved = stored(folder);
  // Changed in the studio, then edited outside: its identity and age must not come along.
  Document recovered = saved;
  recovered.name = "Demo repris";
  recovered.masterDb = -3.0f;
  recovered.modifiedAt = saved.modifiedAt + 4000;
  recovered.id = "ffffffffffffffff";
  recovered.createdAt = 5;
  write_text(autosave(), document_serialize_pretty(recovered));

  auto opened = project_open_at(svc, folder);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->recoverable, recovered.modifiedAt);
  // Separates the time of acceptance from that of the opening, since the recovered document must
  // be stamped with the former and not with the time in the file.
  advance_ms(1000);
  auto view = project_recover_autosave(svc, true);
  ASSERT_TRUE(view.ok()) << apperror_display(view.error());
  EXPECT_EQ(view->document.name, "Demo repris");
  EXPECT_EQ(view->document.masterDb, -3.0f);
  EXPECT_EQ(view->document.id, saved.id);
  EXPECT_EQ(view->document.createdAt, saved.createdAt);
  EXPECT_EQ(view->document.modifiedAt, *now_ms);
  EXPECT_TRUE(view->dirty);
  EXPECT_TRUE(view->can_undo);
  EXPECT_FALSE(view->recoverable);
  EXPECT_TRUE(fs::exists(autosave()));

  // Nothing on offer any more: the view, and the file left alone.
  const std::string kept = read_text(autosave());
  // A refusal deletes the file while an offer is pending, as the next test shows. With the offer
  // already taken, the same call just returns the current view.
  auto again = project_recover_autosave(svc, false);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(project_view_to_json(again.value()), project_view_to_json(view.value()));
  EXPECT_EQ(read_text(autosave()), kept);

  auto undone = project_state_undo(svc);
  ASSERT_TRUE(undone.ok());
  // One undo brings back the whole saved document, name, level and modification time together; the
  // second finds nothing left, so the recovery was a single step.
  EXPECT_EQ(undone->document, saved);
  EXPECT_EQ(project_state_undo(svc).error().code, "project.nothingToUndo");

  // Accepted, the change autosaves like any other.
  advance_ms(2000);
  ASSERT_TRUE(project_autosave_tick(svc));
  // The undo came before this tick, so the file now holds the document as it stands after the
  // undo.
  EXPECT_EQ(read_text(autosave()), pretty_current());
}

TEST_F(ProjectAutosave, TheOfferIsGoneOnceRefusedOrFailed) {
  Document other = stored(folder);
  other.masterDb = -6.0f;
  other.modifiedAt += 10;
  const std::string offered = document_serialize_pretty(other);
  std::string newer = offered;
  // The 18 characters are the quoted key, the colon, one space and the digit, as the pretty form
  // prints them. If that form changed, find would return npos and replace would throw.
  newer.replace(newer.find("\"schemaVersion\": 1"), 18, "\"schemaVersion\": 2");

  struct Case {
    const char* what;
    bool accept;
    // Runs between the opening and the answer, so the file that was offered is no longer the one
    // the answer finds.
    std::function<void()> outside;  // done to autosave.json after the opening
    std::optional<std::string> error;
    bool file_after;
  } cases[] = {
      {"refused", false, [] {}, std::nullopt, false},
      {"accepted, deleted outside", true, [&] { fs::remove(autosave()); }, "project.notFound", false},
      {"accepted, damaged outside", true, [&] { write_text(autosave(), "{"); }, "project.invalid", true},
      {"accepted, newer outside", true, [&] { write_text(autosave(), newer); }, "project.newerSchema", true},
      {"refused, cannot be deleted", false,
       [&] {
         // Swaps the file for a non-empty folder, which makes the deletion fail.
         fs::remove(autosave());
         write_text(autosave() / "x", "");
       },
       "io.error", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(project_close_current(svc, true).ok());
    fs::remove_all(autosave());
    write_text(autosave(), offered);
    ASSERT_TRUE(project_open_at(svc, folder)->recoverable.has_value());
    c.outside();
    auto r = project_recover_autosave(svc, c.accept);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().code, *c.error);
    } else {
      ASSERT_TRUE(r.ok());
    }
    const auto view = project_current_view(svc);
    // Whatever the outcome, error or not, the offer is withdrawn and the open document remains the
    // stored one, clean and without an undo step.
    EXPECT_FALSE(view->recoverable);
    EXPECT_FALSE(view->dirty);
    EXPECT_FALSE(view->can_undo);
    EXPECT_EQ(view->document, stored(folder));
    EXPECT_EQ(fs::exists(autosave()), c.file_after);
  }
  // The last case left a folder in place of the file.
  fs::remove_all(autosave());
  project_release_current(svc);
  EXPECT_EQ(project_recover_autosave(svc, true).error(), app_error_new("project.notOpen"));
}

// Edits made while the offer waits autosave like any other, but never over the crash's work: the file
// then holds both, and only what the answer keeps stays in it.
TEST_F(ProjectAutosave, AnAutosaveDueBeforeTheAnswerKeepsTheOfferedWork) {
  Document crash = stored(folder);
  crash.name = "Demo du crash";
  crash.modifiedAt += 10;
  const std::string offered = document_serialize_pretty(crash);
  auto only_autosave = [&] {
    std::size_t others = 0;
    for (const auto& e : fs::directory_iterator(folder))
      others += e.path().filename().string().starts_with("autosave.json.");
    return others == 0;
  };

  struct Case {
    const char* what;
    std::optional<bool> accept;  // none: the program ends with the offer unanswered
  } cases[] = {{"accepted", true}, {"refused", false}, {"unanswered at exit", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (project_current_view(svc)) {
      ASSERT_TRUE(project_close_current(svc, true).ok());
    }
    write_text(autosave(), offered);
    ASSERT_TRUE(project_open_at(svc, folder)->recoverable.has_value());

    edit();
    advance_ms(2000);
    ASSERT_TRUE(project_autosave_tick(svc));
    const Document since = project_current_view(svc)->document;
    // The edit touched masterDb alone, so the merge keeps the crash's name, takes the new level
    // and carries the later modification time.
    Document both = crash;
    both.masterDb = since.masterDb;
    both.modifiedAt = std::max(crash.modifiedAt, since.modifiedAt);
    EXPECT_EQ(read_text(autosave()), document_serialize_pretty(both));
    EXPECT_TRUE(only_autosave());
    // Writing the merged file does not answer the offer, which stays open.
    EXPECT_TRUE(project_current_view(svc)->recoverable.has_value());

    if (!c.accept) {
      project_autosave_on_exit(svc);
      // The exit must leave the merged file as it was, so neither the crash's work nor the later
      // edit is lost.
      EXPECT_EQ(read_text(autosave()), document_serialize_pretty(both));
      EXPECT_TRUE(only_autosave());
      ASSERT_TRUE(project_open_at(svc, folder).ok());
      continue;
    }
    auto r = project_recover_autosave(svc, *c.accept);
    ASSERT_TRUE(r.ok()) << apperror_display(r.error());
    EXPECT_TRUE(only_autosave());
    if (*c.accept) {
      EXPECT_EQ(r->document.name, "Demo du crash");
      EXPECT_EQ(r->document.masterDb, since.masterDb);
      // Accepting changes the open document but does not touch the file.
      EXPECT_EQ(read_text(autosave()), document_serialize_pretty(both));  // until the next autosave
    } else {
      EXPECT_EQ(r->document.name, "Demo");
      // Refusing here rewrites the file instead of deleting it: the crash's name is dropped, while
      // the unsaved edit made since the opening still needs its autosave.
      EXPECT_EQ(read_text(autosave()), document_serialize_pretty(since));
    }
  }
}

}  // namespace
}  // namespace zv
