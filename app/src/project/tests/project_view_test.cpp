// Where track sources lie and what the view and the player make of them; the view's JSON form.
#include "app/src/project/project_history.h"
#include "app/src/project/tests/project_service_fixture.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::ProjectFixture;
using testing::write_text;

using ProjectSources = ProjectFixture;

// Each case holds two separate answers: present, whether the view leaves the track out of its
// missing list, and resolves, whether the lookup gives a path at all. "media/none.wav" resolves
// yet is missing, while "../outside.wav" gets no path.
TEST_F(ProjectSources, RelativeSourcesStayInsideTheFolder) {
  const fs::path folder = create("Demo").path;
  write_text(folder / "media" / "take.wav", "x");
  // This file really exists, so "../outside.wav" is refused for its path and not for want of a
  // file.
  write_text(folder.parent_path() / "outside.wav", "x");
  write_text(root / "abs.wav", "x");
  struct Case {
    std::string path;
    bool present;
    bool resolves;
  } cases[] = {
      {(root / "abs.wav").string(), true, true},
      {"media/take.wav", true, true},
      {"./media//take.wav", true, true},
      {"../outside.wav", false, false},
      {"media/../media/take.wav", false, false},
      {(folder / ".." / "outside.wav").string(), true, true},  // absolute paths are used as they are
      {"media/none.wav", false, true},
      {"media", false, true},  // a folder is not a source
  };
  std::vector<NewTrack> items;
  for (const auto& c : cases) items.push_back({"t", TrackSource{c.path, "h", 2500, 44100, 2}});
  auto v = project_append_tracks(svc, items);
  ASSERT_TRUE(v.ok());
  const auto& tracks = v->document.tracks;
  std::vector<std::string> want_missing;
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (!cases[i].present) want_missing.push_back(tracks[i].id);
  // The vectors are compared whole, so the missing ids must come in track order: here those of
  // cases 3, 4, 6 and 7, counting from 0.
  EXPECT_EQ(v->missing, want_missing);

  for (std::size_t i = 0; i < tracks.size(); ++i) {
    auto found = project_track_source_lookup(svc, tracks[i].id);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->sha256, "h");
    EXPECT_EQ(found->source_path, cases[i].path);
    EXPECT_EQ(found->path.has_value(), cases[i].resolves) << cases[i].path;
  }
  EXPECT_EQ(project_track_source_lookup(svc, "nope").error(), app_error_new("project.trackNotFound"));

  // The player gets the present tracks, resolved, and the mix of all of them.
  const ProjectPlayback p = project_playback(v.value());
  // Cases 0, 1, 2 and 5 are present, so index 1 below is still "media/take.wav".
  ASSERT_EQ(p.tracks.size(), 4u);
  EXPECT_EQ(p.tracks[1].path, (folder / "media/take.wav").string());
  // The source's 2500 ms come out as seconds.
  EXPECT_EQ(p.tracks[1].seconds, 2.5);
  EXPECT_EQ(p.mix.size(), std::size(cases));
}

TEST_F(ProjectSources, ViewJson) {
  const ProjectView v = create("Demo");
  ProjectView w = v;
  w.autosave_error = app_error_new("io.error", "plein");
  w.recoverable = 7;
  w.missing = {"a", "b"};
  w.unlisted_takes = {"media/Voix - prise 2.wav"};
  const std::string text = project_view_to_json(w);
  // With a start position of 0, rfind can match only at the very beginning, which makes this a
  // prefix check.
  EXPECT_EQ(text.rfind(R"({"path":")" + v.path + R"(","document":{"schemaVersion":1,)", 0), 0u) << text;
  // The savedAt comes from v, the view as created, and the closing brace in the expected text pins
  // unlistedTakes as the last key.
  EXPECT_NE(
      text.find(R"("dirty":false,"canUndo":false,"canRedo":false,"savedAt":)" + std::to_string(*v.saved_at) +
                R"(,"autosavedAt":null,"autosaveError":{"code":"io.error","params":{"detail":"plein"}},)"
                R"("recoverable":7,"missing":["a","b"],"unlistedTakes":["media/Voix - prise 2.wav"]})"),
      std::string::npos)
      << text;
}

}  // namespace
}  // namespace zv
