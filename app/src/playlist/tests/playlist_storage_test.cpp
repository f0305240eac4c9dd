// The playlists folder: pruning keeps the render in use and nothing else, and only when it can tell
// which one that is; forgetting a plan, and refusing to forget the loudness cache.
#include "app/src/playlist/playlist_storage.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/src/jobs/job_manager.h"
#include "app/src/store/store.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace {
namespace fs = std::filesystem;

class PlaylistStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zv-playlists-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    state = playlists_state_new(
        root,
        ChangeNotifier("playlist:changed", [this](const std::string&, const std::string&) { ++notified; }));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void render(const std::string& id, const std::string& name) {
    fs::create_directories(state.dir / id / name);
    std::ofstream(state.dir / id / name / "mix.wav") << "x";
  }
  std::vector<std::string> names(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(state.dir / id)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root;
  PlaylistsState state;
  int notified = 0;
};

TEST_F(PlaylistStorage, PruneKeepsTheNamedRenderAndWorkFolders) {
  for (const char* n : {"1000", "2000", "3000", "4000.work"}) render("p", n);
  // A keep that names no render of this plan (a data root that moved) removes nothing.
  for (const std::string& keep :
       {std::string("/elsewhere/p/2000"), (state.dir / "q" / "2000").string(), std::string()}) {
    playlist_prune_other_renders(state, "p", keep, {});
    EXPECT_EQ(names("p"), (std::vector<std::string>{"1000", "2000", "3000", "4000.work"})) << keep;
  }
  // A mix another project names stays where it is named, alone in its folder; a linked file outside the
  // plan, or one already gone, keeps nothing.
  std::ofstream(state.dir / "p" / "3000" / "render.json") << "{}";
  playlist_prune_other_renders(state, "p", (state.dir / "p" / "2000").string(),
                               {state.dir / "p" / "3000" / "mix.wav", state.dir / "q" / "1000" / "mix.wav",
                                state.dir / "p" / "1000" / "gone.wav"});
  EXPECT_EQ(names("p"), (std::vector<std::string>{"2000", "3000", "4000.work"}));
  EXPECT_EQ(names("p/3000"), std::vector<std::string>{"mix.wav"});
  playlist_prune_other_renders(state, "p", (state.dir / "p" / "2000").string(), {});
  EXPECT_EQ(names("p"), (std::vector<std::string>{"2000", "4000.work"}));
  EXPECT_EQ(notified, 0);
}

TEST_F(PlaylistStorage, ForgetRemovesThePlanButNeverTheCache) {
  render("p", "1000");
  render("p", "2000.work");
  fs::create_directories(state.dir / "loudness");
  std::ofstream(state.dir / "loudness" /
                "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.json")
      << R"({"integrated":-14.0,"truePeakDb":-1.0})";

  ASSERT_TRUE(playlist_forget_plan(state, "p", {}).ok());
  EXPECT_FALSE(fs::exists(state.dir / "p"));
  EXPECT_EQ(notified, 1);
  ASSERT_TRUE(playlist_forget_plan(state, "never-rendered", {}).ok());  // a missing folder is no failure
  EXPECT_EQ(notified, 2);

  for (const char* bad : {"loudness", "", "A", "../x", "a.b"}) {
    auto r = playlist_forget_plan(state, bad, {});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().code, "playlist.invalid");
  }
  EXPECT_EQ(notified, 2);
  const std::string sha(64, 'a');
  ASSERT_TRUE(playlist_cached_loudness(state, sha).has_value());
  EXPECT_EQ(playlist_cached_loudness(state, sha)->integrated, -14.0);
  EXPECT_FALSE(playlist_cached_loudness(state, std::string(64, 'c')).has_value());
  std::ofstream(state.dir / "loudness" / (std::string(64, 'b') + ".json")) << "{";
  EXPECT_FALSE(playlist_cached_loudness(state, std::string(64, 'b')).has_value());
  // Only a content hash names a cached file.
  std::ofstream(state.dir / "loudness" / "abc.json") << R"({"integrated":-14.0,"truePeakDb":-1.0})";
  std::ofstream(state.dir / "x.json") << R"({"integrated":-14.0,"truePeakDb":-1.0})";
  for (const char* key : {"abc", "../x"})
    EXPECT_FALSE(playlist_cached_loudness(state, key).has_value()) << key;
}

TEST_F(PlaylistStorage, ForgetKeepsOnlyTheFilesProjectsLink) {
  render("p", "1000");
  render("p", "2000");
  render("p", "3000.work");
  std::ofstream(state.dir / "p" / "2000" / "render.json") << "{}";
  fs::create_directories(state.dir / "pq" / "1000");
  std::ofstream(state.dir / "pq" / "1000" / "mix.wav") << "x";
  const fs::path linked = state.dir / "p" / "2000" / "mix.wav";
  // A second spelling of the same file, a file of another plan that shares the prefix, and a file
  // gone already: only the existing one inside the plan is kept, once.
  auto kept = playlist_forget_plan(
      state, "p",
      {linked, state.dir / "p" / "." / "2000" / "mix.wav", state.dir / "p" / "1000" / "gone.wav"});
  ASSERT_TRUE(kept.ok());
  std::vector<fs::path> left;
  for (const auto& e : fs::recursive_directory_iterator(state.dir / "p")) left.push_back(e.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{state.dir / "p" / "2000", linked}));
  ASSERT_EQ(kept.value().size(), 1u);
  EXPECT_TRUE(path_eq(kept.value()[0], linked)) << kept.value()[0];
  EXPECT_TRUE(fs::exists(state.dir / "pq" / "1000" / "mix.wav"));
  EXPECT_EQ(playlist_read_render(state, "p").value(), std::nullopt);  // the plan reads as never rendered

  // Once no project names it, the next forget takes the rest.
  kept = playlist_forget_plan(state, "p", {});
  ASSERT_TRUE(kept.ok());
  EXPECT_TRUE(kept.value().empty());
  EXPECT_FALSE(fs::exists(state.dir / "p"));
}

// A render job that holds until released: forgetting its plan meanwhile would delete the folder it writes.
TEST_F(PlaylistStorage, ForgetWaitsForNoRenderJob) {
  auto db = open_database(root / "zorvane.db");
  ASSERT_TRUE(db.ok());
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, release = false, ended = false;
  auto jobs = JobManager::start(
                  db.value(), 1,
                  [&](const JobView& v) {
                    std::lock_guard lock(mu);
                    if (!job_state_unfinished(v.state)) ended = true;
                    cv.notify_all();
                  },
                  nullptr)
                  .value();
  JobTask task;
  task.kind = kPlaylistRenderKind;
  task.params = JsonValue::object();
  task.body = [&](JobHandle&) -> AppResult<void> {
    std::unique_lock lock(mu);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return Ok{};
  };
  ASSERT_TRUE(jobs->enqueue(std::move(task)).ok());
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return started; }));
  }
  render("p", "1000");
  auto busy = playlist_forget(*jobs, state, "p", {});
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().code, "playlist.busy");
  EXPECT_TRUE(fs::exists(state.dir / "p" / "1000"));
  {
    std::unique_lock lock(mu);
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; }));
  }
  // The end event comes as the job finishes; its state is final by the time the list is read.
  for (int i = 0; i < 600 && !playlist_forget(*jobs, state, "p", {}).ok(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(state.dir / "p"));
}

TEST(PlaylistIds, CharacterAndLengthRules) {
  EXPECT_TRUE(playlist_id_ok(std::string(64, 'a')));
  EXPECT_FALSE(playlist_id_ok(std::string(65, 'a')));
  EXPECT_TRUE(playlist_id_chars_ok(std::string(65, 'a')));
  for (const char* bad : {"", "Ab", "a_b", "a b", "a/b", "é", "loudness"})
    EXPECT_FALSE(playlist_id_chars_ok(bad)) << bad;
  EXPECT_TRUE(playlist_id_ok("loudness-2"));
  EXPECT_TRUE(playlist_id_ok("mix-2024-09"));
}

}  // namespace
}  // namespace zv
