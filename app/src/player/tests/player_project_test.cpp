// A project in the player on a virtual device: a mix change plays on in the same loaded set, a changed
// track list reloads where it stood, and what the player does not hold is left alone.
#include "app/src/player/player_project.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "zorvane-audio/src/engine/tests/engine_fixture.h"

namespace zv {
namespace {
namespace at = audio::testing;

// A Player with a running engine on a virtual device, described by a file in a temporary folder.
// When a setup step fails, the constructor records the failure and returns early with no engine,
// so each test asserts `player.engine` before it goes on.
struct ProjectPlayer {
  at::TempDir dir;
  std::shared_ptr<audio::host::VirtualHost> host;
  Player player;

  ProjectPlayer() {
    at::DeviceSpec d;
    // Minimum, maximum and current rate are all 8000, the rate file() writes its songs at.
    d.rate = d.min_rate = d.max_rate = 8000;
    d.buffer = 64;
    at::write_text(dir / "devices.json", at::device_file({d}, "\"paced\""));
    auto h = audio::host::VirtualHost::open((dir / "devices.json").string());
    if (!h.ok()) {
      ADD_FAILURE() << h.error().message;
      return;
    }
    host = std::move(h).value();
    auto e = audio::engine_start(host, {}, [](const audio::EngineSnapshot&) {});
    if (!e.ok()) {
      ADD_FAILURE() << e.error().detail;
      return;
    }
    player.engine = std::move(e).value();
    player.source = std::make_shared<SharedSource>();
  }
  ~ProjectPlayer() {
    // The control thread ends on its own once the handle goes; a test process that exits meanwhile
    // frees what the thread still reads. It lets go of the shared state last.
    std::weak_ptr<audio::EngineShared> alive;
    // Taken before the reset, as the handle is the way to the shared state. A weak pointer watches
    // the count without adding to it.
    if (player.engine) alive = player.engine->shared();
    player.engine.reset();
    // Waits at most 1000 times 5 ms, about 5 s, then goes on even if the state is still held.
    for (int i = 0; i < 1000 && alive.use_count() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  std::string file(const std::string& name) {
    const auto p = dir / name;
    // 8000 * 60 samples of one channel at 8000 Hz last 60 s, the length project() gives each
    // track.
    at::write_wav_f32(p, 8000, 1, std::vector<float>(8000 * 60, 0.25f));
    return p.string();
  }
  const audio::EngineSnapshot state() const { return player.engine->state(); }
  bool wait(const std::function<bool(const audio::EngineSnapshot&)>& pred) const {
    return at::wait_state(*player.engine, pred);
  }
  PlayerSource source() const {
    // The lock covers the copy, so callers can look at the returned value without holding it.
    std::lock_guard l(player.source->mutex);
    return player.source->value;
  }
};

ProjectPlayback project(const std::string& path, const std::vector<std::string>& files) {
  ProjectPlayback p;
  p.path = path;
  // Each file gets a track and a mix entry under the same id, "t0", "t1" and so on. A test that
  // adds a track by hand has to add both.
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string id = "t";
    id += std::to_string(i);
    p.tracks.push_back({id, files[i], 60.0});
    p.mix.push_back({id, 0.0f, 0.0f, false, false});
  }
  return p;
}

TEST(PlayerProject, MixChangesPlayOnAndNewTracksReloadWhereItStood) {
  ProjectPlayer run;
  ASSERT_TRUE(run.player.engine);
  const std::string a = run.file("a.wav");
  ProjectPlayback p = project("/p/Demo.zorvane", {a});
  ASSERT_TRUE(player_load_project(run.player, p, true, 2.0, std::make_pair(1.0, 50.0)).ok());
  // The start was 2.0, so a position above it shows that playback has moved and not merely been
  // placed. The loop's end at 50.0 is far enough away that no wrap gets in the way.
  ASSERT_TRUE(run.wait([](const auto& s) { return s.loaded && s.playing && s.position > 2.0; }));
  EXPECT_EQ(run.state().loop_range, std::make_pair(1.0, 50.0));
  const std::uint64_t first = run.state().generation;

  // Same tracks (a path spelt differently is the same path): the mix only.
  p.mix[0].gain_db = -6.0f;
  p.tracks[0].path = run.dir.path().string() + "//./a.wav";
  ASSERT_TRUE(player_sync_project(run.player, p).ok());
  // Gives the engine time to carry out a reload, had one been sent. Without the pause the
  // unchanged generation could just mean that it had not got there yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(run.state().generation, first);
  EXPECT_TRUE(run.state().playing);

  // A track more: reloaded at the position, still playing, the loop kept.
  const double before = run.state().position;
  p.tracks.push_back({"t1", run.file("b.wav"), 60.0});
  p.mix.push_back({"t1", 0.0f, 0.0f, false, false});
  ASSERT_TRUE(player_sync_project(run.player, p).ok());
  // The old set was playing too, so `playing` alone could match a state from before the reload;
  // the higher generation rules that out.
  ASSERT_TRUE(run.wait([&](const auto& s) { return s.generation > first && s.playing; }));
  EXPECT_GE(run.state().position, before);
  // Playback runs on while the test waits, so the position gets 5 s of slack instead of an exact
  // value.
  EXPECT_LT(run.state().position, before + 5.0);
  EXPECT_EQ(run.state().loop_range, std::make_pair(1.0, 50.0));
  const auto held_now = std::get<player_source::Project>(run.source());
  ASSERT_EQ(held_now.tracks.size(), 2u);
  EXPECT_EQ(held_now.tracks[1].track_id, "t1");

  auto position = player_project_position(run.player, "/p/Demo.zorvane");
  ASSERT_TRUE(position.has_value());
  EXPECT_EQ(position->loop, std::make_pair(1.0, 50.0));
  EXPECT_FALSE(player_project_position(run.player, "/p/Demo.zorvane/").has_value());  // text, not path

  // No playable track left: unloaded.
  p.tracks.clear();
  // The mix still has entries for "t0" and "t1"; having no tracks is enough to unload.
  ASSERT_TRUE(player_sync_project(run.player, p).ok());
  EXPECT_TRUE(std::holds_alternative<player_source::None>(run.source()));
  // The source is checked straight after the call, but the engine follows on its own thread and
  // has to be waited for.
  EXPECT_TRUE(run.wait([](const auto& s) { return !s.loaded; }));
}

TEST(PlayerProject, WhatThePlayerDoesNotHoldIsLeftAlone) {
  ProjectPlayer run;
  ASSERT_TRUE(run.player.engine);
  // Set directly, without loading anything into the engine, so the generation stays 0 until a
  // project load succeeds.
  run.player.source->value = player_source::File{7};

  auto empty = player_load_project(run.player, project("/p/A.zorvane", {}), true, 0.0, std::nullopt);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), app_error_new("project.nothingToPlay"));
  EXPECT_EQ(std::get<player_source::File>(run.source()).file_id, 7);

  // The path names no file, so this load gets past the check for an empty track list and fails
  // later. The held source must survive that as well.
  auto refused = player_load_project(run.player, project("/p/A.zorvane", {(run.dir / "none.wav").string()}),
                                     true, 0.0, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().params.count("detail"));
  EXPECT_EQ(std::get<player_source::File>(run.source()).file_id, 7);

  const ProjectPlayback other = project("/p/A.zorvane", {run.file("a.wav")});
  EXPECT_TRUE(player_sync_project(run.player, other).ok());
  player_unload_project(run.player, "/p/A.zorvane");
  EXPECT_EQ(std::get<player_source::File>(run.source()).file_id, 7);
  EXPECT_FALSE(player_project_position(run.player, "/p/A.zorvane").has_value());
  // Still 0: neither the two failed loads nor the sync and unload of a project not held reached
  // the engine as a new set.
  EXPECT_EQ(run.state().generation, 0u);

  // Another project held: neither its sync nor its unload touches it.
  ASSERT_TRUE(player_load_project(run.player, other, false, 0.0, std::nullopt).ok());
  const std::uint64_t g = run.state().generation;
  // It has no tracks on purpose: a sync that ignored the path would unload the project held here.
  ProjectPlayback b = project("/p/B.zorvane", {});
  EXPECT_TRUE(player_sync_project(run.player, b).ok());
  player_unload_project(run.player, "/p/B.zorvane");
  EXPECT_EQ(std::get<player_source::Project>(run.source()).path, "/p/A.zorvane");
  EXPECT_EQ(run.state().generation, g);
}

TEST(PlayerProject, DecibelsToGain) {
  // -150 dB and below, and NaN, give exactly 0. Just above that the usual formula holds: -149.9 dB
  // is 10^(-149.9 / 20), about 3.2e-8, and 12 dB is 10^0.6, about 3.981.
  EXPECT_EQ(db_to_gain(-150.0f), 0.0f);
  EXPECT_EQ(db_to_gain(-200.0f), 0.0f);
  EXPECT_EQ(db_to_gain(std::nanf("")), 0.0f);
  EXPECT_GT(db_to_gain(-149.9f), 0.0f);
  EXPECT_LT(db_to_gain(-149.9f), 1e-7f);
  EXPECT_EQ(db_to_gain(0.0f), 1.0f);
  EXPECT_NEAR(db_to_gain(-6.0206f), 0.5f, 1e-5f);
  EXPECT_NEAR(db_to_gain(12.0f), 3.98107f, 1e-4f);
}

}  // namespace
}  // namespace zv
