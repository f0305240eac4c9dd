// The headless program's output and window lines through the real program: a reader that stops reading
// stalls nothing, every answer still arrives, and the close request follows the page's wishes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/src/shell/testing/headless_client.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane/test_hooks.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::HeadlessClient;
using namespace std::chrono_literals;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/zv-output-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::int64_t num(const JsonValue& v) {
  return v.kind() == JsonValue::Kind::Int ? v.as_int() : static_cast<std::int64_t>(v.as_uint());
}

// The float samples of a virtual output's WAV file (f32 stereo), from its data chunk.
std::vector<float> wav_samples(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t data = bytes.find("data");
  if (data == std::string::npos || bytes.size() < data + 8) return {};
  std::vector<float> out((bytes.size() - data - 8) / sizeof(float));
  std::memcpy(out.data(), bytes.data() + data + 8, out.size() * sizeof(float));
  return out;
}

TEST(HeadlessOutput, AReaderThatStopsReadingStallsNeitherPlaybackNorAnswers) {
  TempDir dir;
  std::ofstream(dir.path / "devices.json") << R"({"clock": "paced", "devices": [
      {"id": "virtual:Sortie", "name": "Sortie virtuelle", "direction": "output", "default": true,
       "format": "f32", "channels": 2, "rate": 48000, "buffer": 256, "wav": "out.wav"}]})";
  HeadlessClient::Options o{
      ZV_PROGRAM, {}, {{"ZORVANE_AUDIO_HOST", "virtual:" + (dir.path / "devices.json").string()}}};
  o.small_output_pipe = true;
  HeadlessClient app(o);
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path song = app.home() / "chanson.wav";
  ASSERT_EQ(
      std::system(("sox -n -r 48000 -c 2 -b 16 '" + song.string() + "' synth 30 sine 440 gain -6").c_str()),
      0);
  auto job = app.call("library_import",
                      JsonValue::object().set("paths", JsonValue::Array{JsonValue(song.string())}));
  ASSERT_TRUE(job && job->find("ok")) << app.stderr_text();
  ASSERT_TRUE(app.wait_event("jobs:update", 60s,
                             [](const JsonValue& v) { return v.find("state")->as_string() == "done"; }));
  auto list = app.call("library_list");
  ASSERT_TRUE(list && list->find("ok") && list->find("ok")->size() == 1u);
  const std::int64_t id = num(*list->find("ok")->as_array()[0].find("id"));
  auto loaded = app.call("player_load", JsonValue::object().set("id", id).set("autoplay", true));
  ASSERT_TRUE(loaded && loaded->find("ok")) << app.stderr_text();
  auto playing = app.wait_event("player:state", 30s, [](const JsonValue& v) {
    return v.find("playing")->as_bool() && v.find("position")->as_double() > 0.5;
  });
  ASSERT_TRUE(playing);

  // The reader stops. The program's answers and ~30 state events a second fill a pipe of one page at
  // once; requests keep coming meanwhile.
  const size_t before = app.lines().size();
  const double position_before = app.events("player:state").back().find("position")->as_double();
  app.pause_reading(true);
  std::vector<long long> ids;
  for (int i = 0; i < 300; ++i) {
    const long long n = app.next_id();
    ids.push_back(n);
    app.send_line(R"({"id":)" + std::to_string(n) + R"(,"cmd":"player_state"})");
  }
  std::this_thread::sleep_for(3s);
  app.pause_reading(false);
  // Asked once the reader is back: every state event of the pause was produced before its answer.
  const long long marker = app.next_id();
  app.send_line(R"({"id":)" + std::to_string(marker) + R"(,"cmd":"app_version"})");
  ASSERT_TRUE(app.wait_id(marker, 60s)) << app.stderr_text();

  // Every answer arrived, in the order asked.
  std::vector<long long> answered;
  size_t states_during = 0;
  const std::vector<JsonValue> lines = app.lines();
  for (size_t i = before; i < lines.size(); ++i) {
    const JsonValue& l = lines[i];
    const JsonValue* n = l.find("id");
    if (n && n->is_integer() && num(*n) == marker) break;
    if (auto* e = l.find("event"); e && e->as_string() == "player:state") ++states_during;
    if (n && n->is_integer()) answered.push_back(num(*n));
  }
  EXPECT_EQ(answered, ids);
  // About 90 states were produced while the reader slept; the few the pipe held came, then the newest.
  EXPECT_LT(states_during, 30u) << "state events were not coalesced";
  // Playback went on meanwhile: the reader slept 3 s of it.
  auto later = app.wait_event("player:state", 30s, [&](const JsonValue& v) {
    return v.find("position")->as_double() > position_before + 2.5;
  });
  EXPECT_TRUE(later) << "the position did not advance";
  ASSERT_TRUE(app.call("player_pause"));

  // No underrun: from the first sound to the last, the device never played a buffer of silence.
  const std::vector<float> s = wav_samples(dir.path / "out.wav");
  size_t first = 0, last = s.size();
  while (first < s.size() && std::fabs(s[first]) < 1e-4f) ++first;
  while (last > first && std::fabs(s[last - 1]) < 1e-4f) --last;
  ASSERT_GT(last - first, 48000u * 2 * 3) << "less than three seconds were played";
  const size_t window = 256 * 2;  // one device buffer
  size_t quiet_run = 0, longest = 0;
  for (size_t i = first; i < last; ++i) {
    quiet_run = std::fabs(s[i]) < 1e-4f ? quiet_run + 1 : 0;
    longest = std::max(longest, quiet_run);
  }
  EXPECT_LT(longest, window) << "the device played silence in the middle of the song";
  EXPECT_EQ(app.close_and_wait(), 0);
}

#ifdef ZORVANE_TEST_HOOKS

TEST(HeadlessWindowLines, CloseWithoutAGuardEndsAtOnce) {
  HeadlessClient app({ZV_PROGRAM, {}, {}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  app.send_line(R"({"shell":"close"})");
  EXPECT_EQ(app.wait_exit(30s), std::optional<int>(0));
}

TEST(HeadlessWindowLines, AGuardedCloseAsksThePageWhichThenDestroysTheWindow) {
  HeadlessClient app({ZV_PROGRAM, {}, {}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  auto listen = app.call("plugin:event|listen", JsonValue::object().set("event", "window:closeRequested"));
  ASSERT_TRUE(listen && listen->find("ok") && listen->find("ok")->is_integer())
      << (listen ? json_write(*listen) : "");
  app.send_line(R"({"shell":"dragEnter","paths":["/tmp/a.wav"]})");
  app.send_line(R"({"shell":"close"})");
  ASSERT_TRUE(app.wait_event("window:closeRequested", 30s));
  EXPECT_EQ(json_write(*app.wait_event("window:dragEnter", 1s)), R"({"paths":["/tmp/a.wav"]})");
  // Still running: the page decides.
  auto alive = app.call("app_version");
  ASSERT_TRUE(alive && alive->find("ok"));
  // A window line carries no id: its refusal comes before the answer of the next request.
  app.send_line(R"({"shell":"explode"})");
  ASSERT_TRUE(app.call("app_version"));
  app.call("plugin:window|destroy", JsonValue::object(), 30s);
  EXPECT_EQ(app.wait_exit(30s), std::optional<int>(0));
  bool refusal_seen = false;
  for (const auto& l : app.lines())
    if (auto* e = l.find("err");
        e && e->is_string() && e->as_string() == "action de fenêtre inconnue : explode")
      refusal_seen = true;
  EXPECT_TRUE(refusal_seen);
}

TEST(HeadlessWindowLines, RequestsBeforeTheSetUpMeetAProgramStillStarting) {
  HeadlessClient app({ZV_PROGRAM, {}, {{"ZORVANE_TEST_HOLD_SETUP", "1"}}});
  auto module_file = [&] {
    const long long id = app.next_id();
    app.send_line(R"({"id":)" + std::to_string(id) +
                  R"(,"scheme":"zorvane-module","uri":"zorvane-module://localhost/demo/index.js"})");
    return app.wait_id(id, 30s);
  };
  // The module scheme answers 503 and nothing else; a command that reads Core gets the state text.
  auto early = module_file();
  ASSERT_TRUE(early) << app.stderr_text();
  EXPECT_EQ(json_write(*early).substr(json_write(*early).find(",\"status\"")),
            R"(,"status":503,"headers":{},"body":""})");
  auto jobs = app.call("jobs_list");
  ASSERT_TRUE(jobs && jobs->find("err"));
  EXPECT_EQ(
      jobs->find("err")->as_string(),
      "state not managed for field `core` on command `jobs_list`. You must call `.manage()` before using "
      "this command");
  for (const auto& l : app.lines()) EXPECT_FALSE(l.find("ready")) << json_write(l);

  app.send_line(R"({"shell":"setup"})");
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  auto later = module_file();
  ASSERT_TRUE(later && later->find("status"));
  EXPECT_EQ(later->find("status")->as_double(), 404) << json_write(*later);
  auto listed = app.call("jobs_list");
  ASSERT_TRUE(listed && listed->find("ok")) << (listed ? json_write(*listed) : "");
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(HeadlessWindowLines, ASeamThatCannotBeSetUpStopsTheProgram) {
  TempDir dir;
  HeadlessClient app({ZV_PROGRAM, {}, {{"ZORVANE_DIALOG_SCRIPT", (dir.path / "missing.json").string()}}});
  EXPECT_FALSE(app.wait_ready());
  EXPECT_EQ(app.wait_exit(30s), std::optional<int>(1));
  EXPECT_NE(app.stderr_text().find("missing.json"), std::string::npos);
}

#endif

}  // namespace
}  // namespace zv
