// The edit history of the open project: undo steps per gesture and their bound, what an applied document
// may change, and appended tracks.
#include "app/src/project/project_history.h"
#include "app/src/project/tests/project_service_fixture.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::ProjectFixture;
using testing::repeat;

// Starts each test with an open project of two tracks at gain 0. Both were appended in one call,
// so the history already holds one undo step, which the counts in the tests below include.
class ProjectHistory : public ProjectFixture {
 protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    folder = create("Demo").path;
    auto v = project_append_tracks(svc, {{"Basse", source_file(root / "a.wav", std::string(64, 'a'))},
                                         {"Voix", source_file(root / "b.wav", std::string(64, 'b'))}});
    ASSERT_TRUE(v.ok());
    base = v->document;
  }
  // Starts from the current document, so the gain is the only difference. Nothing changes in the
  // project until the result is applied.
  Document with_gain(float db) {
    Document d = current();
    d.tracks[0].gainDb = db;
    return d;
  }
  // Needs an open project, since the view is used without a check.
  Document current() { return project_current_view(svc)->document; }
  // Stops at the first error of any kind and returns the number of steps taken back, leaving the
  // project at the oldest state the history still knows.
  int undo_all() {
    int n = 0;
    while (project_state_undo(svc).ok()) ++n;
    return n;
  }

  fs::path folder;
  Document base;
};

TEST_F(ProjectHistory, OneStepPerGestureAndAnUndoEndsTheGesture) {
  // The three applies share the gesture "g" and form one step, and "h" starts another. The first
  // undo therefore returns to -3 and the second to 0, past -1 and -2.
  for (float db : {-1.0f, -2.0f, -3.0f})
    ASSERT_TRUE(project_apply_document(svc, with_gain(db), std::string("g")).ok());
  ASSERT_TRUE(project_apply_document(svc, with_gain(-4.0f), std::string("h")).ok());
  auto undone = project_state_undo(svc);
  ASSERT_TRUE(undone.ok());
  EXPECT_EQ(undone->document.tracks[0].gainDb, -3.0f);
  EXPECT_TRUE(undone->can_redo);
  EXPECT_EQ(project_state_undo(svc)->document.tracks[0].gainDb, 0.0f);
  // The append of the fixture is the last step left.
  ASSERT_TRUE(project_state_undo(svc).ok());
  EXPECT_EQ(project_state_undo(svc).error(), app_error_new("project.nothingToUndo"));

  // After an undo the same gesture starts a new step.
  while (project_state_redo(svc).ok()) {
  }
  EXPECT_EQ(project_state_redo(svc).error(), app_error_new("project.nothingToUndo"));
  ASSERT_TRUE(project_apply_document(svc, with_gain(-5.0f), std::string("k")).ok());
  ASSERT_TRUE(project_state_undo(svc).ok());
  // Begins a new step although it is again "k", and -7 then joins it. One undo leads back to -4;
  // had the gesture outlived the undo, -6 would have added no step and the undo would have gone
  // further back.
  ASSERT_TRUE(project_apply_document(svc, with_gain(-6.0f), std::string("k")).ok());
  ASSERT_TRUE(project_apply_document(svc, with_gain(-7.0f), std::string("k")).ok());
  EXPECT_EQ(project_state_undo(svc)->document.tracks[0].gainDb, -4.0f);
}

TEST_F(ProjectHistory, TwoHundredStepsAtMost) {
  for (int i = 1; i <= 201; ++i) {
    Document d = with_gain(-0.1f * static_cast<float>(i));
    ASSERT_TRUE(project_apply_document(svc, d, std::nullopt).ok());
  }
  // The fixture's append and the 201 applies make 202 steps, so the two oldest are dropped: the
  // append and the first apply. Undoing the rest ends before the second apply, at -0.1 and with
  // both tracks present.
  EXPECT_EQ(undo_all(), 200);
  // The oldest steps went first: the append is gone, the first apply is the bottom.
  EXPECT_EQ(current().tracks.size(), 2u);
  EXPECT_EQ(current().tracks[0].gainDb, -0.1f);
}

TEST_F(ProjectHistory, ChangingOnlyModifiedAtChangesNothing) {
  ASSERT_TRUE(project_apply_document(svc, with_gain(-2.0f), std::nullopt).ok());
  // Leaves something to redo. A real change would clear it, so can_redo further down shows that
  // nothing was committed.
  ASSERT_TRUE(project_state_undo(svc).ok());
  ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());
  Document d = current();
  d.modifiedAt += 12345;
  auto v = project_apply_document(svc, d, std::string("g"));
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE(v->dirty);
  EXPECT_TRUE(v->can_redo);
  // The view carries the project's own time, not the one handed in.
  EXPECT_EQ(v->document.modifiedAt, d.modifiedAt - 12345);
}

TEST_F(ProjectHistory, AnAppliedDocumentMayRemixButNeitherAddNorRepoint) {
  struct Case {
    const char* what;
    void (*edit)(Document&);
    std::optional<AppError> fails;
  } cases[] = {
      {"reorder, rename, remix",
       [](Document& d) {
         // Swapping moves each source to another position and must still pass, so the sources are
         // compared track by track through the id and not by index.
         std::swap(d.tracks[0], d.tracks[1]);
         d.tracks[0].name = "Chant";
         d.tracks[1].pan = -0.5f;
         d.tracks[1].mute = true;
       },
       std::nullopt},
      {"remove", [](Document& d) { d.tracks.pop_back(); }, std::nullopt},
      {"add",
       [](Document& d) {
         // The source is one the project already has, but the id is new, and that alone is
         // refused.
         Track t = d.tracks[0];
         t.id = "0123456789abcdef";
         d.tracks.push_back(t);
       },
       app_error_new("project.invalid", "source")},
      {"other content", [](Document& d) { d.tracks[1].source.sha256 = std::string(64, 'c'); },
       app_error_new("project.invalid", "source")},
      {"other file", [](Document& d) { d.tracks[1].source.path += ".bak"; },
       app_error_new("project.invalid", "source")},
      {"invalid gain", [](Document& d) { d.tracks[0].gainDb = 40.0f; },
       app_error_new("project.invalid", "track")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same document. The undo after a success restores it, so a later
    // refusal can be compared with base.
    Document d = base;
    c.edit(d);
    auto v = project_apply_document(svc, d, std::nullopt);
    if (c.fails) {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error(), *c.fails);
      EXPECT_EQ(current(), base);
    } else {
      ASSERT_TRUE(v.ok()) << apperror_display(v.error());
      EXPECT_EQ(v->document.tracks, d.tracks);
      ASSERT_TRUE(project_state_undo(svc).ok());
    }
  }
}

TEST_F(ProjectHistory, IdentityAndSchemaStayTheOpenDocuments) {
  // The differing version, id and creation time are not an error: the open document's values
  // replace them and only the gain is taken over.
  Document d = with_gain(-1.0f);
  d.schemaVersion = 2;
  d.id = "ffffffffffffffff";
  d.createdAt = 1;
  auto v = project_apply_document(svc, d, std::nullopt);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->document.schemaVersion, 1u);
  EXPECT_EQ(v->document.id, base.id);
  EXPECT_EQ(v->document.createdAt, base.createdAt);
  ASSERT_TRUE(project_save_current(svc, std::nullopt).ok());
  ASSERT_TRUE(project_close_current(svc, false).ok());
  // Reading the file back shows that the identity was also kept on disk and that the saved
  // document is still accepted.
  auto reopened = project_open_at(svc, folder);
  ASSERT_TRUE(reopened.ok()) << apperror_display(reopened.error());
  EXPECT_EQ(reopened->document.tracks[0].gainDb, -1.0f);
}

TEST_F(ProjectHistory, AppendedTracks) {
  // That is 130 characters, counted as characters and not bytes. The two blanks put in front below
  // must go before the cut to 120, or only 118 of the é would survive.
  const std::string long_name = repeat("é", 119) + " " + repeat("x", 10);  // the cut leaves a blank
  auto v = project_append_tracks(svc, {{"  " + long_name, source_file(root / "c.wav")}});
  ASSERT_TRUE(v.ok());
  const Track& t = v->document.tracks.back();
  EXPECT_EQ(t.name, repeat("é", 119));
  EXPECT_EQ(t.id.size(), 16u);
  EXPECT_NE(t.id, v->document.tracks[0].id);
  EXPECT_EQ(t.gainDb, 0.0f);

  // With the 3 tracks already there this makes 65, one over the limit. The call is refused as a
  // whole; it does not fill the one place left after the first 61.
  std::vector<NewTrack> many(62, NewTrack{"t", source_file(root / "d.wav")});
  auto full = project_append_tracks(svc, many);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), apperror_add_param_str(app_error_new("project.tooManyTracks"), "max", "64"));
  EXPECT_EQ(current().tracks.size(), 3u);

  // An empty list commits nothing.
  const int steps = undo_all();
  ASSERT_TRUE(project_append_tracks(svc, {}).ok());
  EXPECT_EQ(project_state_undo(svc).error().code, "project.nothingToUndo");
  EXPECT_EQ(steps, 2);
}

TEST_F(ProjectHistory, NothingOpen) {
  project_release_current(svc);
  const AppError not_open = app_error_new("project.notOpen");
  // Uses the stored base because current() cannot be called with nothing open.
  EXPECT_EQ(project_apply_document(svc, base, std::nullopt).error(), not_open);
  EXPECT_EQ(project_state_undo(svc).error(), not_open);
  EXPECT_EQ(project_state_redo(svc).error(), not_open);
  // The list is empty and would otherwise be accepted, so the check for an open project has to
  // come first.
  EXPECT_EQ(project_append_tracks(svc, {}).error(), not_open);
}

}  // namespace
}  // namespace zv
