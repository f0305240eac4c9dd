// The project commands through the real program: creating and opening, the edit history, the catalogue,
// duplicate, rename and relink, the player following the open project on a virtual device, track peaks,
// and one folder opened by two programs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "app/src/commands/tests/headless_project_fixture.h"
#include "zorvane-base/src/codec/base64.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// `s` is interleaved stereo, so frame f sits at samples 2f and 2f + 1, and the range is half-open:
// frames 100 to 200 read samples 200 to 399, both channels together. The end is cut to what `s`
// holds. An empty range gives 0, which a caller must not divide by.
float peak(const std::vector<float>& s, std::size_t from_frame, std::size_t to_frame) {
  float m = 0.0f;
  for (std::size_t i = 2 * from_frame; i < 2 * to_frame && i < s.size(); ++i)
    m = std::max(m, std::fabs(s[i]));
  return m;
}

// The longest run of frames (both channels) below a whisper.
std::size_t longest_silence(const std::vector<float>& s, std::size_t from_frame, std::size_t to_frame) {
  std::size_t best = 0, run = 0;
  // The bound is on the right-hand sample, 2f + 1, so a last frame with only its left sample
  // written is skipped and not read past the end.
  for (std::size_t f = from_frame; f < to_frame && 2 * f + 1 < s.size(); ++f) {
    // A sine passes below 1e-3 near each zero crossing, but only for a few frames at a time. The
    // caller therefore judges the length of the run, not whether there is one.
    const bool quiet = std::fabs(s[2 * f]) < 1e-3f && std::fabs(s[2 * f + 1]) < 1e-3f;
    run = quiet ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

TEST_F(ProjectHeadless, CreateOpenAndRefusals) {
  const JsonValue demo = ok("project_create", obj({{"name", "Demo"}}));
  const std::string path = demo.find("path")->as_string();
  EXPECT_EQ(path, (projects() / "Demo.zorvane").string());
  EXPECT_FALSE(demo.find("dirty")->as_bool());
  // The lock holds the process id as text. It must not be empty: the path below would become
  // "/proc//cmdline", which is the kernel's own command line and says nothing about the program.
  const std::string pid = read_text(fs::path(path) / ".lock");
  ASSERT_FALSE(pid.empty());
  EXPECT_NE(read_text("/proc/" + pid + "/cmdline").find("zorvane"), std::string::npos) << pid;
  EXPECT_EQ(changed_events(), 1u);

  EXPECT_EQ(err("project_create", obj({{"name", " "}})),
            R"({"code":"project.invalid","params":{"detail":"name"}})");

  write_wav(media / "a.wav", 1.0);
  // Adding a track is what leaves the project with unsaved changes. The refusals of create and
  // close below depend on it.
  add_tracks(import({media / "a.wav"}));
  // The refusal names the project that stands in the way, "Demo", not the one asked for.
  EXPECT_EQ(err("project_create", obj({{"name", "Autre"}})),
            R"({"code":"project.unsaved","params":{"name":"Demo"}})");

  // The "/./" spells the same folder differently. Opening the project that is already open answers
  // with its live state, unsaved track included, where a reload from disk would have come back
  // clean.
  const JsonValue again = ok("project_open", obj({{"path", projects().string() + "/./Demo.zorvane"}}));
  EXPECT_EQ(again.find("path")->as_string(), path);
  EXPECT_TRUE(again.find("dirty")->as_bool());
  EXPECT_EQ(changed_events(), 1u);
  EXPECT_EQ(json_write(ok("project_current")), json_write(again));

  EXPECT_EQ(err("project_close", obj({{"discard", false}})),
            R"({"code":"project.unsaved","params":{"name":"Demo"}})");
  EXPECT_TRUE(ok("project_close", obj({{"discard", true}})).is_null());
  EXPECT_FALSE(fs::exists(fs::path(path) / ".lock"));
  EXPECT_TRUE(ok("project_current").is_null());
  EXPECT_EQ(err("project_save"), R"({"code":"project.notOpen","params":{}})");
  EXPECT_EQ(err("project_open", obj({{"path", (projects() / "none").string()}})),
            R"({"code":"project.notFound","params":{"path":")" + (projects() / "none").string() + R"("}})");
  EXPECT_EQ(app.close_and_wait(), 0);
}

// Each apply hands over a whole document built from the first one, so `masterDb` alone tells which
// step of the history is current. It starts at 0.
TEST_F(ProjectHeadless, HistoryOfApplies) {
  JsonValue doc = *ok("project_create", obj({{"name", "Demo"}})).find("document");
  // Three applies under one gesture "g" make a single undo step, and "h" starts another. The undos
  // therefore go from -4 to -3, then straight to 0, and a third finds nothing.
  for (double db : {-1.0, -2.0, -3.0}) apply(with_member(doc, "masterDb", JsonValue(db)), "g");
  apply(with_member(doc, "masterDb", JsonValue(-4.0)), "h");
  EXPECT_EQ(ok("project_undo").find("document")->find("masterDb")->as_double(), -3.0);
  EXPECT_EQ(ok("project_undo").find("document")->find("masterDb")->as_double(), 0.0);
  EXPECT_EQ(err("project_undo"), R"({"code":"project.nothingToUndo","params":{}})");
  // Two steps were undone and one is redone, so we stand at -3 with -4 still ahead. The check
  // below needs that remaining redo to show that it survives.
  EXPECT_TRUE(ok("project_redo").find("canRedo")->as_bool());

  // Only modifiedAt changed: nothing recorded, the redo stack stays.
  const JsonValue before = ok("project_current");
  JsonValue same = *before.find("document");
  same.set("modifiedAt", JsonValue(std::int64_t{1}));
  const JsonValue after = apply(same, std::nullopt);
  EXPECT_EQ(after.find("dirty")->as_bool(), before.find("dirty")->as_bool());
  EXPECT_TRUE(after.find("canRedo")->as_bool());

  // Without a gesture each apply is a step of its own. With the "g" step still there, that makes
  // 202 for a history that holds 200: the two oldest fall off, and the undos end at -0.05, not at
  // 0.
  for (int i = 1; i <= 201; ++i) apply(with_member(doc, "masterDb", JsonValue(-0.05 * i)), std::nullopt);
  int undos = 0;
  for (;;) {
    auto r = app.call("project_undo");
    // The first answer that is not a success ends the loop, so the count is of undos that really
    // happened.
    if (!r || !r->find("ok")) break;
    ++undos;
  }
  EXPECT_EQ(undos, 200);

  // A schema version of the front end's is not saved: the open document's stays.
  apply(with_member(with_member(doc, "schemaVersion", JsonValue(2)), "masterDb", JsonValue(-9.0)),
        std::nullopt);
  const std::string path = ok("project_save").find("path")->as_string();
  auto saved = json_parse(read_text(fs::path(path) / "project.json"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(num(*saved.value().find("schemaVersion")), 1);
  EXPECT_EQ(saved.value().find("masterDb")->as_double(), -9.0);

  // Adding or re-pointing a track through an applied document.
  write_wav(media / "a.wav", 0.5);
  const JsonValue with_track = *add_tracks(import({media / "a.wav"})).find("document");
  JsonValue added = with_track;
  JsonValue copy = at(added, "tracks").as_array()[0];
  // A fresh id keeps the copy from clashing with the track it came from. What is refused is a new
  // track bringing a source with it, even one the document already uses.
  copy.set("id", JsonValue("00000000000000ff"));
  at(added, "tracks").push(std::move(copy));
  const std::string source_error = R"({"code":"project.invalid","params":{"detail":"source"}})";
  // The gesture is null here and left out in the call below: both forms get as far as the check of
  // the sources.
  EXPECT_EQ(err("project_apply", obj({{"document", added}, {"gesture", JsonValue()}})), source_error);
  JsonValue repointed = with_track;
  // The path stays as it was and the new value has the length of a SHA-256 in hex, so the changed
  // hash alone is enough for the refusal.
  at(at(repointed, "tracks").as_array()[0], "source").set("sha256", std::string(64, '0'));
  EXPECT_EQ(err("project_apply", obj({{"document", repointed}})), source_error);
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(ProjectHeadless, Catalogue) {
  const std::string a = ok("project_create", obj({{"name", "A"}})).find("path")->as_string();
  // The sleeps keep the three openings at least 5 ms apart, so that they need not share a
  // timestamp. A is opened last and is expected first.
  std::this_thread::sleep_for(5ms);
  const std::string b = ok("project_create", obj({{"name", "B"}})).find("path")->as_string();
  std::this_thread::sleep_for(5ms);
  // B can be left without a close because nothing in it is unsaved.
  ok("project_open", obj({{"path", a}}));
  auto names = [&](const JsonValue& list) {
    std::vector<std::string> out;
    for (const auto& s : list.as_array()) out.push_back(s.find("name")->as_string());
    return out;
  };
  EXPECT_EQ(names(ok("projects_list")), (std::vector<std::string>{"A", "B"}));

  // A folder with its extension in capitals, copied in from elsewhere, is a project.
  fs::create_directories(projects() / "X.ZORVANE");
  std::string x = read_text(fs::path(b) / "project.json");
  // The 11 characters are exactly `"name": "B"`, with the spacing the program writes. If that
  // spacing changed, `find` would return npos and `replace` would throw.
  x.replace(x.find("\"name\": \"B\""), 11, "\"name\": \"X\"");
  std::ofstream(projects() / "X.ZORVANE" / "project.json") << x;
  // A folder with the right extension but no project.json: it must not appear in the list below.
  fs::create_directories(projects() / "Vide.zorvane");

  // The same folder through a setting that ends in "/": no second row.
  JsonValue settings = ok("settings_get");
  settings.set("projectsDir", JsonValue(projects().string() + "/"));
  ok("settings_update", obj({{"settings", settings}}));
  const JsonValue list = ok("projects_list");
  EXPECT_EQ(names(list), (std::vector<std::string>{"A", "B", "X"}));
  EXPECT_TRUE(list.as_array()[0].find("open")->as_bool());

  // A project deleted from disk keeps its row, now with an error, until it is forgotten. B was
  // closed when A was opened, so the forget below is allowed.
  fs::remove_all(b);
  const JsonValue gone = ok("projects_list").as_array()[1];
  EXPECT_EQ(gone.find("name")->as_string(), "B");
  EXPECT_EQ(gone.find("error")->find("code")->as_string(), "project.notFound");

  EXPECT_EQ(err("project_forget", obj({{"path", a}})), R"({"code":"project.isOpen","params":{}})");
  EXPECT_TRUE(ok("project_forget", obj({{"path", b}})).is_null());
  EXPECT_EQ(names(ok("projects_list")), (std::vector<std::string>{"A", "X"}));
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(ProjectHeadless, DuplicateRenameAndRelink) {
  // 100 + 14 + 6 makes 120 characters, the longest name accepted: 121 is refused further down. The
  // run of spaces is placed so that cutting the name for a suffix ends inside it.
  const std::string long_name = std::string(100, 'n') + std::string(14, ' ') + std::string(6, 'm');  // 120
  const std::string src = ok("project_create", obj({{"name", long_name}})).find("path")->as_string();
  write_wav(fs::path(src) / "media" / "take.wav", 0.25);
  fs::create_directories(fs::path(src) / "history");
  std::ofstream(fs::path(src) / "history" / "5.json") << "{}";
  const std::string copy = ok("project_duplicate", obj({{"path", src}})).as_string();
  auto copied = json_parse(read_text(fs::path(copy) / "project.json"));
  ASSERT_TRUE(copied.ok());
  // " (copie)" takes 8 of the 120 characters, leaving 112 for the name: the 100 letters and 12
  // spaces. The spaces at the cut are dropped before the suffix goes on.
  EXPECT_EQ(copied.value().find("name")->as_string(), std::string(100, 'n') + " (copie)");
  EXPECT_EQ(read_text(fs::path(copy) / "media" / "take.wav"),
            read_text(fs::path(src) / "media" / "take.wav"));
  // The copy takes the document and the media, but neither the edit history nor the lock, which
  // belongs to the program holding the original.
  EXPECT_FALSE(fs::exists(fs::path(copy) / "history"));
  EXPECT_FALSE(fs::exists(fs::path(copy) / ".lock"));

  const std::string demo = ok("project_create", obj({{"name", "Demo"}})).find("path")->as_string();
  EXPECT_EQ(ok("project_duplicate", obj({{"path", demo}})).as_string(),
            (projects() / "Demo (copie).zorvane").string());
  // The first copy already has its folder, so the second gets a number after the suffix.
  EXPECT_EQ(ok("project_duplicate", obj({{"path", demo}})).as_string(),
            (projects() / "Demo (copie) (2).zorvane").string());

  // A closed project: a name too long changes nothing and leaves no lock behind.
  const std::string before = read_text(fs::path(src) / "project.json");
  EXPECT_EQ(err("project_rename", obj({{"path", src}, {"name", std::string(121, 'r')}})),
            R"({"code":"project.invalid","params":{"detail":"name"}})");
  EXPECT_EQ(read_text(fs::path(src) / "project.json"), before);
  EXPECT_FALSE(fs::exists(fs::path(src) / ".lock"));
  // A closed project answers null, while the open one below answers with its view. The folder
  // keeps its old path: the new name is read from `src`.
  EXPECT_TRUE(ok("project_rename", obj({{"path", src}, {"name", "Court"}})).is_null());
  EXPECT_NE(read_text(fs::path(src) / "project.json").find("\"name\": \"Court\""), std::string::npos);
  EXPECT_EQ(ok("project_rename", obj({{"path", demo}, {"name", "Démo"}}))
                .find("document")
                ->find("name")
                ->as_string(),
            "Démo");

  // Relink: the content must match unless forced; a file without sound is refused before anything.
  write_wav(media / "a.wav", 0.5, 440.0);
  write_wav(media / "b.wav", 0.5, 660.0);
  write_wav(media / "empty.wav", 0.0);
  const JsonValue view = add_tracks(import({media / "a.wav"}));
  const std::string track = view.find("document")->find("tracks")->as_array()[0].find("id")->as_string();
  const std::string name = view.find("document")->find("tracks")->as_array()[0].find("name")->as_string();
  EXPECT_EQ(err("project_relink",
                obj({{"trackId", track}, {"path", (media / "b.wav").string()}, {"force", false}})),
            R"({"code":"project.relinkMismatch","params":{"name":")" + name + R"("}})");
  const JsonValue forced =
      ok("project_relink", obj({{"trackId", track}, {"path", (media / "b.wav").string()}, {"force", true}}));
  EXPECT_EQ(forced.find("document")->find("tracks")->as_array()[0].find("source")->find("path")->as_string(),
            (media / "b.wav").string());
  const std::string no_sound = R"({"code":"audio.unsupported","params":{"detail":"aucun son"}})";
  EXPECT_EQ(err("project_relink",
                obj({{"trackId", track}, {"path", (media / "empty.wav").string()}, {"force", true}})),
            no_sound);
  ok("project_close", obj({{"discard", true}}));
  // With no project open the answer is still about the file, not `project.notOpen`: the sound is
  // checked before the project and the track are looked for.
  EXPECT_EQ(err("project_relink",
                obj({{"trackId", track}, {"path", (media / "empty.wav").string()}, {"force", true}})),
            no_sound);
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(ProjectHeadless, ThePlayerFollowsTheOpenProject) {
  EXPECT_EQ(err("studio_load", obj({{"autoplay", true}})), R"({"code":"project.notOpen","params":{}})");
  const std::string path = ok("project_create", obj({{"name", "Demo"}})).find("path")->as_string();
  EXPECT_EQ(code("studio_load", obj({{"autoplay", true}})), "project.nothingToPlay");

  write_wav(media / "a.wav", 30.0, 440.0, 0.5);
  write_wav(media / "b.wav", 30.0, 220.0, 0.25);
  // Both files are imported now but only the first becomes a track. The second is kept for the
  // reload while playing.
  const auto ids = import({media / "a.wav", media / "b.wav"});
  ASSERT_EQ(ids.size(), 2u);
  JsonValue doc = *add_tracks({ids[0]}).find("document");

  ASSERT_TRUE(ok("studio_load", obj({{"autoplay", true}})).is_null());
  // Waiting for a position past 0.5 s makes sure there is sound to measure. The quarter second
  // taken back from the end below is an unsigned subtraction and needs that much output.
  auto playing = app.wait_event("player:state", 10s, [&](const JsonValue& s) {
    return s.find("project")->is_string() && s.find("project")->as_string() == path &&
           s.find("playing")->as_bool() && s.find("position")->as_double() > 0.5;
  });
  ASSERT_TRUE(playing) << app.stderr_text();

  // The output carries the track; a gain change is heard in the same stream, with no gap.
  const std::size_t rate = 48000;
  std::vector<float> out = output_samples(devices.wav());
  const std::size_t at_change = out.size() / 2;
  const float full = peak(out, at_change - rate / 4, at_change);
  EXPECT_GT(full, 0.2f);
  // -6.0206 dB is a factor of 10^(-6.0206 / 20) = 0.5. Comparing the two peaks as a ratio leaves
  // the player's own volume out of it.
  doc = with_track_member(doc, 0, "gainDb", JsonValue(-6.0206));
  apply(doc, "fader");
  // The change may reach the output some buffers after the answer, so the new level is measured
  // only from half a second past this point. The loop allows about 4 s for one more second of
  // output.
  const std::size_t answered = output_samples(devices.wav()).size() / 2;
  for (int i = 0; i < 200 && output_samples(devices.wav()).size() / 2 < answered + rate; ++i)
    std::this_thread::sleep_for(20ms);
  out = output_samples(devices.wav());
  const float half = peak(out, answered + rate / 2, answered + rate);
  EXPECT_NEAR(half / full, 0.5f, 0.06f) << full << " " << half;
  // 480 frames, or 10 ms, over a span from before the change to a second after it: a stream
  // stopped and restarted for the new gain would leave a longer hole.
  EXPECT_LT(longest_silence(out, at_change - rate / 4, answered + rate), rate / 100);
  EXPECT_TRUE(ok("player_state").find("playing")->as_bool());

  // A track more while playing: reloaded where it stood, still playing.
  const double position = ok("player_state").find("position")->as_double();
  // Counted before the track is added, so that a state sent earlier cannot pass for the reload.
  const std::size_t seen = app.events("player:state").size();
  add_tracks({ids[1]});
  auto reloaded = state_after(seen, [&](const JsonValue& s) {
    return s.find("playing")->as_bool() && s.find("project")->is_string() &&
           s.find("position")->as_double() >= position;
  });
  ASSERT_TRUE(reloaded);
  // At or past the old position shows it did not restart from 0; less than 5 s further shows it
  // did not jump ahead.
  EXPECT_LT(reloaded->find("position")->as_double(), position + 5.0);

  // The save takes the player's position.
  ok("player_pause");
  const std::size_t paused = app.events("player:state").size();
  ok("player_seek", obj({{"seconds", 12.5}}));
  ASSERT_TRUE(state_after(paused, [](const JsonValue& s) {
    // 12.5 is exact in binary, so it can be compared with == here and after its trip through the
    // saved file.
    return !s.find("playing")->as_bool() && s.find("position")->as_double() == 12.5;
  }));
  EXPECT_EQ(ok("project_save").find("document")->find("playhead")->as_double(), 12.5);
  auto saved = json_parse(read_text(fs::path(path) / "project.json"));
  EXPECT_EQ(saved.value().find("playhead")->as_double(), 12.5);

  // Every source gone: nothing to play.
  fs::remove(media / "a.wav");
  fs::remove(media / "b.wav");
  EXPECT_EQ(ok("project_current").find("missing")->size(), 2u);
  EXPECT_EQ(code("studio_load", obj({{"autoplay", false}})), "project.nothingToPlay");
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(ProjectHeadless, TrackPeaks) {
  ok("project_create", obj({{"name", "Demo"}}));
  write_wav(media / "a.wav", 1.0);
  const JsonValue view = add_tracks(import({media / "a.wav"}));
  const JsonValue& track = view.find("document")->find("tracks")->as_array()[0];
  const std::string id = track.find("id")->as_string();
  // The peaks come as base64 under `okBytes`, not under `ok`, so the call goes to the program
  // directly.
  auto bytes = app.call("project_track_peaks", obj({{"trackId", id}}));
  ASSERT_TRUE(bytes && bytes->find("okBytes")) << (bytes ? json_write(*bytes) : "");
  // One byte for every 512 frames, the last block counted even when partial: 48000 / 512 = 93.75,
  // so 94 bytes.
  EXPECT_EQ(base64_decode(bytes->find("okBytes")->as_string()).value().size(), (48000u + 511) / 512);
  EXPECT_EQ(err("project_track_peaks", obj({{"trackId", "nope"}})),
            R"({"code":"project.trackNotFound","params":{}})");

  // Another file now lies at the path and its peaks were never stored: they are kept under its own hash.
  const std::string old_sha = track.find("source")->find("sha256")->as_string();
  const fs::path cache = app.data_root() / "cache" / "peaks";
  // With the stored peaks gone they must be computed from the file, which is no longer the one the
  // track's hash describes.
  fs::remove(cache / (old_sha + ".pk"));
  write_wav(media / "a.wav", 2.0, 330.0);
  bytes = app.call("project_track_peaks", obj({{"trackId", id}}));
  ASSERT_TRUE(bytes && bytes->find("okBytes"));
  EXPECT_EQ(base64_decode(bytes->find("okBytes")->as_string()).value().size(), (96000u + 511) / 512);
  // Peaks of the new sound stored under the old hash would be served for the old sound if it ever
  // came back.
  EXPECT_FALSE(fs::exists(cache / (old_sha + ".pk")));
  std::size_t stored = 0;
  // Each comparison adds 0 or 1. Two seconds make 188 bytes against 94 for the first file, so the
  // size alone picks out the new entry.
  for (const auto& e : fs::directory_iterator(cache))
    stored += fs::file_size(e.path()) == (96000u + 511) / 512;
  EXPECT_EQ(stored, 1u);

  fs::remove(media / "a.wav");
  // The peaks computed just before are still in the cache, but a source that is gone is reported
  // as missing all the same.
  EXPECT_EQ(code("project_track_peaks", obj({{"trackId", id}})), "library.missing");
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(ProjectHeadless, OneFolderOpenInOneProgram) {
  const std::string path = ok("project_create", obj({{"name", "Demo"}})).find("path")->as_string();
  // Its own home, so its own XDG_RUNTIME_DIR: a second instance, not a second launch of this one.
  HeadlessClient other{
      {ZV_PROGRAM, {}, {{"ZORVANE_AUDIO_HOST", "virtual:" + (devices.dir / "devices.json").string()}}}};
  ASSERT_TRUE(other.wait_ready()) << other.stderr_text();
  // The fixture's helpers speak to `app`, so the second program is called directly and its answers
  // unpacked here.
  auto r = other.call("project_open", obj({{"path", path}}));
  ASSERT_TRUE(r && r->find("err"));
  EXPECT_EQ(json_write(*r->find("err")),
            R"({"code":"project.alreadyOpen","params":{"path":")" + path + R"("}})");
  // Nothing was changed since the create, so a close without discarding goes through. It gives up
  // the lock, and the same open then succeeds in the other program.
  ok("project_close", obj({{"discard", false}}));
  r = other.call("project_open", obj({{"path", path}}));
  ASSERT_TRUE(r && r->find("ok")) << json_write(*r);
  EXPECT_EQ(other.close_and_wait(), 0);
  // The second program never closed the project itself: leaving normally is enough to remove the
  // lock.
  EXPECT_FALSE(fs::exists(fs::path(path) / ".lock"));
  EXPECT_EQ(app.close_and_wait(), 0);
}

}  // namespace
}  // namespace zv
