// The playlist tool through the real program: `zorvane --headless` over a temporary data root, songs
// generated with sox and imported into the library first.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "app/src/shell/testing/headless_client.h"
#include "testing/needs_test_hooks.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::HeadlessClient;
using namespace std::chrono_literals;

// Integers arrive as one of two kinds, and the accessor has to match the kind held, so ids and
// times are read through here.
std::int64_t num(const JsonValue& v) {
  return v.kind() == JsonValue::Kind::UInt ? static_cast<std::int64_t>(v.as_uint()) : v.as_int();
}

// Answers the status of the command, 0 on success; its output is dropped to keep the test log
// readable.
int sh(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// Appends by byte count, not as a C string, because the output can be raw samples full of zero
// bytes. A command that cannot be started gives an empty string.
std::string sh_out(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// For text known to be valid JSON: value() is taken without looking at the error.
JsonValue parse(const std::string& text) {
  return json_parse(text).value();
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison or parse in the caller.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// Interleaved float samples of a file after the 68-byte header of the mixes.
std::vector<float> mix_samples(const fs::path& p) {
  // The file must hold at least the 68 header bytes, as the subtraction is unsigned. The rest is
  // taken as 4-byte floats, left and right in turn, so frame i starts at index 2 * i.
  const std::string bytes = read_text(p);
  std::vector<float> out((bytes.size() - 68) / 4);
  std::memcpy(out.data(), bytes.data() + 68, out.size() * 4);
  return out;
}

// A valid ten-second segment, from 10 s to 20 s of the song. The edits begin with a comma and go
// after the default keys, so segment(file, ",\"end\":1") carries "end" twice and the 1 counts.
std::string segment(std::int64_t file, const std::string& edits = "") {
  std::string s = R"({"fileId":)" + std::to_string(file) +
                  R"(,"start":10,"end":20,"speed":1,"gainDb":0,"at":0,"fadeIn":0,"fadeOut":0,)"
                  R"("curveIn":"linear","curveOut":"linear")";
  return s + edits + "}";  // a repeated key keeps its last value in a command argument
}

// The rate goes in as bare text, so a test can write a number exactly as it should appear in the
// JSON.
std::string plan(const std::string& id, const std::string& segments, const std::string& rate = "44100") {
  return R"({"id":")" + id + R"(","rate":)" + rate + R"(,"segments":[)" + segments + "]}";
}

// Runs one program per test over its own home folder and talks to it through commands and events.
// The helpers build on each other: call sends a command, ok and answer unwrap its result, and the
// job helpers wait for jobs:update events. Failures inside helpers are recorded and a neutral
// value is returned, such as 0 or an empty string, so tests assert on the result before going on.
class PlaylistHeadless : public ::testing::Test {
 protected:
  PlaylistHeadless() = default;
  explicit PlaylistHeadless(std::map<std::string, std::string> env) : app{{ZV_PROGRAM, {}, std::move(env)}} {}
  // The program run with test seams set in its environment: `seams` says which, for the skip in a build
  // without them.
  PlaylistHeadless(std::map<std::string, std::string> env, const char* seams)
      : app{{ZV_PROGRAM, {}, std::move(env)}}, seams_(seams) {}

  void SetUp() override {
    // Checked before waiting for the program, so a build without the seams does not first spend
    // time on a start-up it cannot use.
    if (seams_ != nullptr) {
      ZV_NEEDS_TEST_HOOKS(seams_);
    }
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    media = app.home() / "musique";
    fs::create_directories(media);
  }

  // Starts a render of the plan `plan_text`: its job's id, or 0 and a failure when it was refused.
  std::int64_t render_started(const std::string& plan_text) {
    const std::string job = answer("playlist_render", R"({"plan":)" + plan_text + "}");
    // A job id is plain digits, while an error is JSON or a quoted text, so one character outside
    // 0 to 9 means the render was refused. The check also keeps stoll from throwing.
    if (job.empty() || job.find_first_not_of("0123456789") != std::string::npos) {
      ADD_FAILURE() << "playlist_render: " << job;
      return 0;
    }
    return std::stoll(job);
  }

  std::optional<JsonValue> call(const std::string& cmd, const JsonValue& args) {
    auto r = app.call(cmd, args);
    if (!r) ADD_FAILURE() << cmd << ": no answer";
    return r;
  }
  // For commands expected to succeed: an error is recorded as a failure and a default value is
  // returned. Tests that expect an error use answer instead, which records nothing for it.
  JsonValue ok(const std::string& cmd, const JsonValue& args) {
    auto r = call(cmd, args);
    if (!r || !r->find("ok")) {
      ADD_FAILURE() << cmd << ": " << (r ? json_write(*r) : "");
      return {};
    }
    return *r->find("ok");
  }
  // The answer as text: the error value, or the job id's text.
  std::string answer(const std::string& cmd, const std::string& args) {
    auto r = call(cmd, parse(args));
    if (!r) return "no answer";
    if (const JsonValue* e = r->find("err")) return json_write(*e);
    return json_write(*r->find("ok"));
  }
  JsonValue id_arg(std::int64_t id) {
    JsonValue a = JsonValue::object();
    a.set("id", id);
    return a;
  }
  // The predicate gets its own copy of the states and skips events of other jobs, so several jobs
  // may report at the same time. Gives up after 120 seconds.
  std::optional<JsonValue> wait_state(std::int64_t id, std::initializer_list<std::string> states) {
    std::vector<std::string> want(states);
    return app.wait_event("jobs:update", 120s, [id, want](const JsonValue& v) {
      const std::string s = v.find("state")->as_string();
      return num(*v.find("id")) == id && std::find(want.begin(), want.end(), s) != want.end();
    });
  }
  // After a timeout the returned value has no state, which state_of turns into an empty string, so
  // the caller's comparison fails instead of reading a missing member.
  JsonValue end_of(std::int64_t id) {
    auto ev = wait_state(id, {"done", "failed", "cancelled"});
    if (!ev) {
      ADD_FAILURE() << "job " << id << " did not end";
      return {};
    }
    return *ev;
  }
  std::string state_of(const JsonValue& end) {
    return end.find("state") ? end.find("state")->as_string() : "";
  }
  // The import job does not give the song's id here, so the library is listed afterwards and
  // searched by path. The content hash is remembered on the way, because the loudness cache names
  // its files by it. Returns 0 when the song is not found.
  std::int64_t import(const fs::path& file) {
    JsonValue a = JsonValue::object();
    a.set("paths", JsonValue::Array{JsonValue(file.string())});
    const JsonValue job = ok("library_import", a);
    if (!job.is_integer()) return 0;
    EXPECT_EQ(state_of(end_of(num(job))), "done");
    const JsonValue list = ok("library_list", JsonValue::object());
    if (!list.is_array()) return 0;
    for (const auto& f : list.as_array()) {
      if (f.find("path")->as_string() == file.string()) {
        sha[num(*f.find("id"))] = f.find("sha256")->as_string();
        return num(*f.find("id"));
      }
    }
    ADD_FAILURE() << "not imported: " << file;
    return 0;
  }
  // A sox-made song, imported.
  std::int64_t song(const std::string& name, const std::string& sox_args) {
    // The text before the bar holds the output format options, which sox wants before the file
    // name, and the text after it the effects, which come after. "-r 8000 -c 1|synth 2" becomes
    // sox -n -r 8000 -c 1 'file' synth 2. The bar must be present.
    const fs::path p = media / name;
    EXPECT_EQ(sh("sox -n " + sox_args.substr(0, sox_args.find('|')) + " '" + p.string() + "' " +
                 sox_args.substr(sox_args.find('|') + 1)),
              0);
    return import(p);
  }
  fs::path plans() { return app.data_root() / "playlists"; }
  // With the error code overload a missing folder gives an empty list, not an exception, so an
  // empty result means the folder is empty or absent. Sorted, since directory iteration has no set
  // order.
  std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  int changed() { return static_cast<int>(app.events("playlist:changed").size()); }
  // Receiving an event is not enough, as it may be one counted before the action. The count is
  // polled, up to 300 times 100 ms, until it exceeds the count taken beforehand.
  bool changed_after(int before) {
    return app.wait_event("playlist:changed", 30s) && [&] {
      for (int i = 0; i < 300 && changed() <= before; ++i) std::this_thread::sleep_for(100ms);
      return changed() > before;
    }();
  }

  // The default without extra environment. A constructor that initialises app itself replaces it,
  // so the member is still built once.
  HeadlessClient app{{ZV_PROGRAM, {}, {}}};
  fs::path media;
  const char* seams_ = nullptr;
  // Content hash by file id, filled by import.
  std::map<std::int64_t, std::string> sha;
};

// Sends plans on both sides of the limits and compares the answer of the command itself, before a
// job would have run.
TEST_F(PlaylistHeadless, PlanChecksAnswerBeforeAnyJob) {
  const std::int64_t file = song("court.wav", "-r 44100 -c 2 -b 16|synth 30 sine 440 gain -6");
  ASSERT_NE(file, 0);
  const std::int64_t gone = song("efface.wav", "-r 44100 -c 2 -b 16|synth 2 sine 440 gain -6");
  ASSERT_NE(gone, 0);
  // Removed after the import, so the library still has the row while the file is gone; that must
  // answer differently from an id without a row.
  fs::remove(media / "efface.wav");

  const std::string invalid = R"({"code":"playlist.invalid","params":{}})";
  const std::string args = "\"invalid args `plan` for command `playlist_render`: ";
  std::string many;
  // 501 segments, one more than the 500 that the expected answer names.
  for (int i = 0; i < 501; ++i) {
    if (i) many += ",";
    many += segment(file, R"(,"speed":9)");
  }
  // The cases sit at the edges. Ids of 64 and 65 characters. Lengths that both look like 0.05 s:
  // in doubles 1.05 - 1.0 lands just above it and is accepted, 0.15 - 0.1 just below and is
  // refused. Plan ends: 21000 + 1200 / 2 = 21600 s is accepted, 21000 + 1200 / 1.9, about 21631.6
  // s, is not. Where a plan breaks two rules, the expected answer fixes which is checked first.
  struct Case {
    std::string plan;
    std::string answer;  // "job" for any job id
  } cases[] = {
      {plan(std::string(64, 'a'), segment(file)), "job"},
      {plan(std::string(65, 'a'), segment(file)), invalid},
      {plan("", segment(file)), invalid},
      {plan("Ab", segment(file)), invalid},
      {plan("a_b", segment(file)), invalid},
      {plan("loudness", segment(file)), invalid},  // the cache's folder, refused as forgetting it is
      {plan("a", segment(file), "96000"), invalid},
      {plan("p", segment(file, R"(,"end":1)"), "96000"), invalid},  // the rate before the segments
      {plan("p", ""), R"({"code":"playlist.empty","params":{}})"},
      {plan("p", many), R"({"code":"playlist.tooMany","params":{"max":"500"}})"},
      {plan("p", segment(file, R"(,"start":1.0,"end":1.05)")), "job"},
      {plan("p", segment(file, R"(,"start":0.1,"end":0.15)")), invalid},
      {plan("p", segment(file, R"(,"at":21000,"start":0,"end":1200,"speed":2)")), "job"},
      {plan("p", segment(file, R"(,"at":21000,"start":0,"end":1200,"speed":1.9)")), invalid},
      {plan("p", segment(file, R"(,"fadeIn":60)")), "job"},
      {plan("p", segment(file, R"(,"fadeIn":60.5)")), invalid},
      {plan("p", segment(file, R"(,"gainDb":24.5)")), invalid},
      {plan("p", segment(file, R"(,"start":-0.5)")), invalid},
      {plan("p", segment(file, R"(,"fadeIn":40,"fadeOut":40)")), "job"},  // longer than the segment
      {plan("p", segment(file, R"(,"fileId":12.0)")),
       args + "invalid type: floating point `12.0`, expected i64\""},
      {plan("p", segment(file, R"(,"curveIn":"EqualPower")")),
       args + "unknown variant `EqualPower`, expected one of `linear`, `equalPower`, `smooth`\""},
      {plan("p", segment(file, R"(,"curveIn":{"smooth":null})")), "job"},
      {plan("p", segment(gone)),
       R"({"code":"library.missing","params":{"path":")" + (media / "efface.wav").string() + "\"}}"},
      {plan("p", segment(987654)), "store"},
  };
  for (const Case& c : cases) {
    JsonValue a = JsonValue::object();
    a.set("plan", parse(c.plan));
    auto r = call("playlist_render", a);
    ASSERT_TRUE(r);
    if (c.answer == "job") {
      ASSERT_TRUE(r->find("ok")) << json_write(*r) << " " << c.plan.substr(0, 200);
      // The job is cancelled and its end awaited before the next case, which would otherwise be
      // answered with playlist.busy.
      const std::int64_t id = num(*r->find("ok"));
      (void)call("job_cancel", id_arg(id));
      end_of(id);
    } else if (c.answer == "store") {
      ASSERT_TRUE(r->find("err")) << json_write(*r);
      // Just the code is compared for a store error, not its parameters.
      EXPECT_EQ(r->find("err")->find("code")->as_string(), "store.error");
    } else {
      ASSERT_TRUE(r->find("err")) << json_write(*r) << " " << c.plan.substr(0, 200);
      EXPECT_EQ(json_write(*r->find("err")), c.answer) << c.plan.substr(0, 200);
    }
  }
}

TEST_F(PlaylistHeadless, RenderWritesOneFolderWithTheMixAndItsDescription) {
  // 1 Hz at -6 dB: its phase is 0 and rising at 10 s, so the fade-in alone shapes the first frames.
  const std::int64_t file = song("sinus.wav", "-r 44100 -c 2 -b 16|synth 30 sine 1 gain -6");
  ASSERT_NE(file, 0);
  // Counted before the render starts, so that an event sent early in the job is not missed.
  const int before = changed();
  const std::int64_t id = render_started(plan("p", segment(file)));
  ASSERT_NE(id, 0);
  const JsonValue end = end_of(id);
  ASSERT_EQ(state_of(end), "done") << json_write(end);
  EXPECT_TRUE(changed_after(before));

  const std::vector<std::string> folders = entries(plans() / "p");
  // A single entry also shows that the work folder is gone: it would be listed beside the finished
  // one.
  ASSERT_EQ(folders.size(), 1u);
  const fs::path dir = plans() / "p" / folders[0];
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"mix.wav", "render.json"}));
  // 10 s at 44100 frames, 2 channels and 4 bytes a sample is 3528000 bytes, plus the 68 of the
  // header.
  EXPECT_EQ(fs::file_size(dir / "mix.wav"), 3528068u);
  const std::vector<float> s = mix_samples(dir / "mix.wav");
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_EQ(s[1], 0.0f);
  // The left samples of frames 0 to 220, about the first 5 ms, each louder than the one before: a
  // jump or a flat stretch at the start would break the chain.
  for (int i = 1; i < 221; ++i) ASSERT_GT(s[2 * i], s[2 * (i - 1)]) << i;

  const JsonValue r = parse(read_text(dir / "render.json"));
  std::vector<std::string> keys;
  for (const auto& m : r.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"plan", "dir", "duration", "peakDb", "renderedAt"}));
  // Looked for in the text, because the parsed number would not tell 10.0 from 10.
  EXPECT_NE(read_text(dir / "render.json").find(R"("duration":10.0,)"), std::string::npos);
  EXPECT_EQ(std::to_string(num(*r.find("renderedAt"))), folders[0]);
  EXPECT_EQ(r.find("dir")->as_string(), dir.string());
  // Ten seconds of a 1 Hz sine pass through the full peak ten times, so the measured peak is that
  // of the song, -6 dB.
  EXPECT_NEAR(r.find("peakDb")->as_double(), -6.0, 0.1);

  const JsonValue latest = ok("playlist_latest", parse(R"({"id":"p"})"));
  // Comparing the written text covers the key order and the number format as well as the values.
  EXPECT_EQ(json_write(latest), json_write(r));
}

// The data root on a NAS (NFS, SMB, FUSE), whose file system has no no-replace rename.
class PlaylistHeadlessWithoutRenameFlags : public PlaylistHeadless {
 protected:
  PlaylistHeadlessWithoutRenameFlags()
      : PlaylistHeadless({{"ZORVANE_TEST_NO_RENAME_FLAGS", "1"}},
                         "ZORVANE_TEST_NO_RENAME_FLAGS, a file system without renameat2's flags") {}
};

TEST_F(PlaylistHeadlessWithoutRenameFlags, TheRenderFolderIsPublishedWhole) {
  const std::int64_t file = song("sinus.wav", "-r 44100 -c 2 -b 16|synth 30 sine 440 gain -6");
  ASSERT_NE(file, 0);
  const std::int64_t id = render_started(plan("p", segment(file)));
  ASSERT_NE(id, 0);
  const JsonValue end = end_of(id);
  ASSERT_EQ(state_of(end), "done") << json_write(end);
  const std::vector<std::string> folders = entries(plans() / "p");
  ASSERT_EQ(folders.size(), 1u);
  // A dot would mean the folder still carries its ".work" ending, or another temporary name.
  EXPECT_EQ(folders[0].find('.'), std::string::npos) << folders[0];
  EXPECT_EQ(entries(plans() / "p" / folders[0]), (std::vector<std::string>{"mix.wav", "render.json"}));
  const JsonValue latest = ok("playlist_latest", parse(R"({"id":"p"})"));
  ASSERT_TRUE(latest.is_object()) << json_write(latest);
  EXPECT_EQ(latest.find("dir")->as_string(), (plans() / "p" / folders[0]).string());
}

// There a render folder's name is claimed by an empty folder before the work folder is moved over it.
// The program killed in between: after the next start nothing of the render is left, no empty render
// folder under its final name included.
class PlaylistHeadlessKilledAtTheClaim : public PlaylistHeadless {
 protected:
  // The 60-second hold keeps the claim in place long enough for the test to see it and kill the
  // program.
  PlaylistHeadlessKilledAtTheClaim()
      : PlaylistHeadless({{"ZORVANE_TEST_NO_RENAME_FLAGS", "1"}, {"ZORVANE_TEST_CLAIM_HOLD_MS", "60000"}},
                         "ZORVANE_TEST_NO_RENAME_FLAGS and ZORVANE_TEST_CLAIM_HOLD_MS") {}
};

TEST_F(PlaylistHeadlessKilledAtTheClaim, NoEmptyRenderFolderStays) {
  const std::int64_t file = song("sinus.wav", "-r 44100 -c 2 -b 16|synth 30 sine 440 gain -6");
  ASSERT_NE(file, 0);
  const std::int64_t id = render_started(plan("p", segment(file)));
  ASSERT_NE(id, 0);
  // A name without a dot is the final one, so seeing it means the claim was made; the work folder
  // beside it has ".work" in its name.
  auto claimed = [&] {
    for (const std::string& name : entries(plans() / "p"))
      if (name.find('.') == std::string::npos) return true;
    return false;
  };
  for (int i = 0; i < 6000 && !claimed(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(claimed());
  // Killed outright, so the program gets no chance to tidy up as it would on a normal close.
  app.kill9();
  // Same home folder, but without the seams in its environment: this start behaves like an
  // ordinary one.
  HeadlessClient again({ZV_PROGRAM, app.home(), {}});
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  const std::vector<std::string> left = entries(plans() / "p");
  // The streamed front() is evaluated on failure alone, when the list has an element.
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_EQ(again.close_and_wait(), 0);
}

// The plan's folder renamed under a render (or its name then given to a link to another folder): the
// render fails, and nothing of it stays, neither where the folder went nor where the name now leads.
TEST_F(PlaylistHeadless, AFolderMovedUnderARenderKeepsNothingOfIt) {
  // Low rate and mono make ten minutes of song quick to generate, yet long enough to render that
  // the job can be paused midway.
  const std::int64_t file = song("long.wav", "-r 8000 -c 1 -b 16|synth 600 sine 220 gain -6");
  ASSERT_NE(file, 0);
  const std::string whole = plan("long", segment(file, R"(,"start":0,"end":600)"));
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "its name then a link" : "renamed");
    const fs::path moved = app.home() / (link ? "moved link" : "moved");
    const fs::path elsewhere = app.home() / (link ? "elsewhere link" : "elsewhere");
    fs::create_directories(elsewhere);
    const std::int64_t id = render_started(whole);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(call("job_pause", id_arg(id))->find("ok"));
    // True once some folder of the plan holds a file. The folder must not be moved earlier, or the
    // render would have nothing written that could be left behind.
    auto part_there = [&] {
      for (const std::string& name : entries(plans() / "long"))
        if (!entries(plans() / "long" / name).empty()) return true;
      return false;
    };
    for (int i = 0; i < 1000 && !part_there(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(part_there());
    // Done while the job is paused with files already begun, so on resuming, the plan's path leads
    // nowhere, or in the second round to another folder.
    fs::rename(plans() / "long", moved);
    if (link) fs::create_directory_symlink(elsewhere, plans() / "long");
    ASSERT_TRUE(call("job_resume", id_arg(id))->find("ok"));
    EXPECT_EQ(state_of(end_of(id)), "failed");
    EXPECT_TRUE(entries(moved).empty()) << entries(moved).front();
    // Files found here would mean that the render, or its clean-up, followed the link.
    EXPECT_TRUE(entries(elsewhere).empty()) << entries(elsewhere).front();
    // Removes the link itself and not the folder it points to.
    if (link) fs::remove(plans() / "long");
  }
}

TEST_F(PlaylistHeadless, CancelLeavesNothingAndARetryUsesTheStoredPaths) {
  const std::int64_t file = song("long.wav", "-r 8000 -c 1 -b 16|synth 600 sine 220 gain -6");
  ASSERT_NE(file, 0);
  const std::string whole =
      plan("long", segment(file, R"(,"start":0,"end":600,"fadeIn":2,"curveIn":"smooth")"));
  const std::int64_t id = render_started(whole);
  ASSERT_NE(id, 0);

  // While it is paused, a second render is refused and so is forgetting the plan being written.
  ASSERT_TRUE(call("job_pause", id_arg(id))->find("ok"));
  // Waits for the event and not just for the answer to the pause, so the job is surely unfinished
  // when the next render is asked for.
  ASSERT_TRUE(wait_state(id, {"paused"}));
  EXPECT_EQ(answer("playlist_render", R"({"plan":)" + plan("autre", segment(file)) + "}"),
            R"({"code":"playlist.busy","params":{}})");
  ASSERT_TRUE(call("job_cancel", id_arg(id))->find("ok"));
  EXPECT_EQ(state_of(end_of(id)), "cancelled");
  // Holds whether the plan folder was removed or is merely empty.
  EXPECT_TRUE(entries(plans() / "long").empty()) << entries(plans() / "long").front();

  // A retry waits its turn as the command does: refused while another render is paused, storing nothing.
  const std::string other_plan =
      plan("autre", segment(file, R"(,"start":0,"end":600,"fadeIn":2,"curveIn":"smooth")"));
  const std::int64_t other_id = render_started(other_plan);
  ASSERT_NE(other_id, 0);
  ASSERT_TRUE(call("job_pause", id_arg(other_id))->find("ok"));
  ASSERT_TRUE(wait_state(other_id, {"paused"}));
  // The list's length is compared around the refused retry: a job stored and then refused would
  // make it longer.
  const std::size_t before_retry = ok("jobs_list", JsonValue::object()).size();
  EXPECT_EQ(answer("job_retry", R"({"id":)" + std::to_string(id) + "}"),
            R"({"code":"playlist.busy","params":{}})");
  EXPECT_EQ(ok("jobs_list", JsonValue::object()).size(), before_retry);
  ASSERT_TRUE(call("job_cancel", id_arg(other_id))->find("ok"));
  EXPECT_EQ(state_of(end_of(other_id)), "cancelled");

  // The song goes; the retry is rebuilt from the stored paths and fails in the reader.
  fs::remove(media / "long.wav");
  auto retried = call("job_retry", id_arg(id));
  ASSERT_TRUE(retried && retried->find("ok")) << json_write(*retried);
  // A retry answers the id of a new job, and that one is waited for, not the cancelled one.
  const JsonValue end = end_of(num(*retried->find("ok")));
  EXPECT_EQ(state_of(end), "failed");
  const std::string code = end.find("error")->find("code")->as_string();
  // Neither code may appear: library.missing would mean that the song was looked up again,
  // jobs.notRetryable that the job could not be rebuilt. The failure has to come from reading the
  // stored path.
  EXPECT_NE(code, "library.missing");
  EXPECT_NE(code, "jobs.notRetryable");
  EXPECT_TRUE(entries(plans() / "long").empty());
}

// libebur128 over the same samples: integrated loudness and the largest true peak of both channels.
std::pair<double, double> reference_loudness(const fs::path& p) {
  // sox writes headerless 32-bit floats, both channels interleaved, which is the layout
  // ebur128_add_frames_float takes.
  const std::string raw = sh_out("sox '" + p.string() + "' -t f32 -");
  std::vector<float> s(raw.size() / 4);
  std::memcpy(s.data(), raw.data(), s.size() * 4);
  // Set up for two channels at 48000 Hz, so the file given must have that format; the samples
  // carry no header to check it against.
  ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  // The library counts frames, not samples, hence the division by the two channels.
  ebur128_add_frames_float(st, s.data(), s.size() / 2);
  double lufs = 0.0, tp0 = 0.0, tp1 = 0.0;
  ebur128_loudness_global(st, &lufs);
  ebur128_true_peak(st, 0, &tp0);
  ebur128_true_peak(st, 1, &tp1);
  ebur128_destroy(&st);
  // The library gives true peaks as linear amplitudes, so they are turned into decibels here: 1.0
  // is 0 dB and 0.1 is -20 dB.
  return {lufs, 20.0 * std::log10(std::max(tp0, tp1))};
}

TEST_F(PlaylistHeadless, MeasureCachesEachSongOnceAndItsRetryLooksThemUpAgain) {
  const std::int64_t sine =
      song("sinus.wav", "-r 48000 -c 2 -b 32 -e floating-point|synth 10 sine 1000 gain -20");
  // Digital silence, for the case where no loudness can be given.
  const std::int64_t quiet = song("silence.wav", "-r 48000 -c 2 -b 32 -e floating-point|trim 0 3");
  ASSERT_NE(sine, 0);
  ASSERT_NE(quiet, 0);

  const std::string ids = "{\"fileIds\":[" + std::to_string(sine) + "," + std::to_string(quiet) + "]}";
  const std::string job = answer("playlist_measure", ids);
  ASSERT_EQ(state_of(end_of(std::stoll(job))), "done");
  const fs::path cache = plans() / "loudness";
  const JsonValue l = parse(read_text(cache / (sha[sine] + ".json")));
  const auto [lufs, tp] = reference_loudness(media / "sinus.wav");
  // The tolerances, 0.1 for loudness and 0.2 dB for the true peak, leave room for two separate
  // implementations to differ slightly.
  EXPECT_NEAR(l.find("integrated")->as_double(), lufs, 0.1);
  EXPECT_NEAR(l.find("truePeakDb")->as_double(), tp, 0.2);
  // Compared as exact text: silence gives null for the loudness and the floor of -150.0 for the
  // peak.
  EXPECT_EQ(read_text(cache / (sha[quiet] + ".json")), R"({"integrated":null,"truePeakDb":-150.0})");

  // Everything cached: nothing is written again, and the change is still announced.
  const auto stamp = fs::last_write_time(cache / (sha[sine] + ".json"));
  const int before = changed();
  const std::string again = answer("playlist_measure", ids);
  const JsonValue end = end_of(std::stoll(again));
  EXPECT_EQ(state_of(end), "done");
  EXPECT_TRUE(changed_after(before));
  // An unchanged write time shows that the entry was taken from the cache; a fresh measure would
  // have replaced the file even with equal content.
  EXPECT_EQ(fs::last_write_time(cache / (sha[sine] + ".json")), stamp);
  EXPECT_EQ(entries(cache).size(), 2u);

  EXPECT_EQ(parse(answer("playlist_measure", R"({"fileIds":[424242]})")).find("code")->as_string(),
            "store.error");
  // No songs is not an error: the answer is all digits, a job id.
  EXPECT_EQ(answer("playlist_measure", R"({"fileIds":[]})").find_first_not_of("0123456789"),
            std::string::npos);

  // A retry after a song went: the lookup runs again and refuses.
  const std::int64_t big = song("long.wav", "-r 8000 -c 1 -b 16|synth 600 sine 220 gain -6");
  const std::string long_job = answer("playlist_measure", "{\"fileIds\":[" + std::to_string(big) + "]}");
  // Cancelled while ten minutes of sound are still being measured, since a retry needs a job that
  // did not finish.
  ASSERT_TRUE(call("job_cancel", id_arg(std::stoll(long_job)))->find("ok"));
  EXPECT_EQ(state_of(end_of(std::stoll(long_job))), "cancelled");
  fs::remove(media / "long.wav");
  // Unlike a render, which keeps paths, a measure is rebuilt from its file ids, so the missing
  // file is noticed before a new job exists.
  EXPECT_EQ(answer("job_retry", R"({"id":)" + long_job + "}"), R"({"code":"jobs.notRetryable","params":{}})");
}

TEST_F(PlaylistHeadless, LatestReadsTheNewestReadableRenderFromItsOwnFolder) {
  const fs::path p = plans() / "p";
  // Writes a description by hand with a chosen time and folder. The empty segment list is fine
  // here, because reading a finished render checks its shape and not the plan's rules.
  const auto render = [](std::int64_t t, const std::string& dir) {
    return R"({"plan":{"id":"p","rate":44100,"segments":[]},"dir":")" + dir +
           R"(","duration":1.0,"peakDb":-3.0,"renderedAt":)" + std::to_string(t) + "}";
  };
  // A plan that was never rendered has no folder, which answers null and is not an error.
  EXPECT_EQ(answer("playlist_latest", R"({"id":"p"})"), "null");
  write_text(p / "1000" / "render.json", render(1000, (p / "1000").string()));
  write_text(p / "2000" / "render.json", render(2000, "/elsewhere"));
  // The largest time of the three, but in a work folder: if such folders were read, this one would
  // win.
  write_text(p / "3000.work" / "render.json", render(3000, (p / "3000.work").string()));

  JsonValue latest = ok("playlist_latest", parse(R"({"id":"p"})"));
  ASSERT_TRUE(latest.is_object()) << json_write(latest);
  EXPECT_EQ(num(*latest.find("renderedAt")), 2000);
  // The file says "/elsewhere", yet the answer names the folder it was read from.
  EXPECT_EQ(latest.find("dir")->as_string(), (p / "2000").string());

  // Cut after 40 characters the description no longer parses, so that render is passed over and
  // the older one is answered.
  write_text(p / "2000" / "render.json", render(2000, "/elsewhere").substr(0, 40));
  latest = ok("playlist_latest", parse(R"({"id":"p"})"));
  EXPECT_EQ(num(*latest.find("renderedAt")), 1000);

  // An upper-case letter, slashes, dots, nothing at all, and the name reserved for the cache.
  for (const char* bad : {R"({"id":"P/.."})", R"({"id":""})", R"({"id":"a/b"})", R"({"id":"loudness"})"})
    EXPECT_EQ(answer("playlist_latest", bad), R"({"code":"playlist.invalid","params":{}})") << bad;
}

// A render killed while it mixes leaves its "<T>.work" folder with the mix's part file (hundreds of
// megabytes for a long plan), which neither a restart nor a successful retry removed, and a measure
// killed while it writes leaves its entry's temporary. The next start removes both, and nothing else.
TEST_F(PlaylistHeadless, WhatAKilledRenderWasWritingGoesAtTheNextStart) {
  const std::int64_t file = song("long.wav", "-r 8000 -c 1 -b 16|synth 600 sine 220 gain -6");
  ASSERT_NE(file, 0);
  const std::int64_t id = render_started(plan("long", segment(file, R"(,"start":0,"end":600)")));
  ASSERT_NE(id, 0);
  ASSERT_TRUE(call("job_pause", id_arg(id))->find("ok"));
  ASSERT_TRUE(wait_state(id, {"paused"}));
  // Held once its part file is there: let go a moment at a time until it is.
  const auto part_written = [&] {
    // The first part file found decides, and its folder must still have the work name; a part file
    // in a finished folder gives false.
    for (const std::string& folder : entries(plans() / "long"))
      for (const std::string& name : entries(plans() / "long" / folder))
        if (name.ends_with(".part")) return folder.ends_with(".work");
    return false;
  };
  // Lets the job run for about 20 ms at a time, at most 200 times, so it is caught with its part
  // file open and far from done. The loop leaves the job paused, ready to be killed.
  for (int i = 0; i < 200 && !part_written(); ++i) {
    ASSERT_TRUE(call("job_resume", id_arg(id))->find("ok"));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(call("job_pause", id_arg(id))->find("ok"));
    std::this_thread::sleep_for(30ms);
  }
  ASSERT_TRUE(part_written());
  const fs::path loudness = plans() / "loudness";
  // A finished cache entry next to a half-written one for the same song: the clean-up has to tell
  // them apart by their endings.
  write_text(loudness / (sha[file] + ".json"), R"({"integrated":-20.0,"truePeakDb":-6.0})");
  write_text(loudness / (sha[file] + ".json.4242-0-17.tmp"), R"({"integrated":-2)");
  app.kill9();

  HeadlessClient again{{ZV_PROGRAM, app.home(), {}}};
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  EXPECT_TRUE(entries(plans() / "long").empty()) << entries(plans() / "long").front();
  // The list has exactly the finished entry, so the temporary was removed and the real measurement
  // was not.
  EXPECT_EQ(entries(loudness), std::vector<std::string>{sha[file] + ".json"});
  EXPECT_EQ(again.close_and_wait(), 0);
}

}  // namespace
}  // namespace zv
