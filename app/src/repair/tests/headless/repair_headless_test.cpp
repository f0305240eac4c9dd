// The repair tool through the real program: `zorvane --headless` over a temporary data root, driven as
// the front end drives it, with files imported into the library first.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "app/src/shell/testing/headless_client.h"
#include "testing/needs_test_hooks.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::HeadlessClient;
using namespace std::chrono_literals;

// Drives the real program over a temporary home and checks what a client sees: command answers,
// events, the files under the repairs folder and the rows of the jobs table. Audio made with sox
// goes through import, which records the file's SHA-256, then through start, whose job end_of
// follows to its last update. The recorded hash leads from a file id to its run folders, so a file
// has to be imported before file_folder or runs is asked about it. The sox and sqlite3
// command-line tools must be installed.
std::int64_t num(const JsonValue& v) {
  return v.kind() == JsonValue::Kind::UInt ? static_cast<std::int64_t>(v.as_uint()) : v.as_int();
}

int sh(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// The first line a shell command prints.
std::string sh_out(const std::string& cmd) {
  // Gathers everything the command prints and strips the newlines at the end, so a one-row query
  // comes back as the bare value. When popen fails the result is empty, just as for a command that
  // printed nothing.
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

JsonValue parse(const std::string& text) {
  return json_parse(text).value();
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every stage off; each case switches on or breaks what it needs.
const char* kOff = R"({"clicks":{"on":false,"sensitivity":0.3},"crackle":{"on":false,"sensitivity":0.5},)"
                   R"("hum":{"on":false,"mains":"auto","harmonics":4},"rumble":{"on":false,"cutoffHz":80},)"
                   R"("noise":{"on":false,"reductionDb":12,"sensitivity":0.5},)"
                   R"("hiss":{"on":false,"reductionDb":6,"fromHz":6000},"noiseSample":null})";

// kOff with members replaced: {"clicks.on": "true", ...}, a path of one or two keys.
std::string settings(std::initializer_list<std::pair<std::string, std::string>> edits) {
  // Edits apply in the order given to a fresh copy of kOff, so a later one sees what an earlier
  // one set. The path "clicks" swaps the whole stage, while "hum.harmonics" splits at its dot and
  // changes that one member of "hum".
  JsonValue v = parse(kOff);
  for (const auto& [path, value] : edits) {
    const auto dot = path.find('.');
    if (dot == std::string::npos) {
      v.set(path, parse(value));
    } else {
      // The stage is a copy, so it has to be set back under its name. The path must name a stage
      // kOff holds, as find's result is dereferenced unchecked.
      JsonValue stage = *v.find(path.substr(0, dot));
      stage.set(path.substr(dot + 1), parse(value));
      v.set(path.substr(0, dot), stage);
    }
  }
  return json_write(v);
}

// One running program per test. The helpers come in layers: call sends a command, ok unwraps its
// answer, and import, start and end_of build on those to follow jobs. They report trouble with
// ADD_FAILURE and return a neutral value, so the test goes on unless it asserts on the result
// itself.
class RepairHeadless : public ::testing::Test {
 protected:
  RepairHeadless() = default;
  // The environment has to come in through the constructor, because app is a member and is built
  // before SetUp runs. This initializer replaces the default one at the member's declaration.
  explicit RepairHeadless(std::map<std::string, std::string> env) : app{{ZV_PROGRAM, {}, std::move(env)}} {}

  void SetUp() override {
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    media = app.home() / "musique";
    fs::create_directories(media);
  }

  std::optional<JsonValue> call(const std::string& cmd, const JsonValue& args) {
    auto r = app.call(cmd, args);
    if (!r) ADD_FAILURE() << cmd << ": no answer";
    return r;
  }
  // For commands that must succeed. Anything else records a failure and yields a
  // default-constructed value, which is why import checks is_integer and is_array before it reads
  // on.
  JsonValue ok(const std::string& cmd, const JsonValue& args) {
    auto r = call(cmd, args);
    if (!r || !r->find("ok")) {
      ADD_FAILURE() << cmd << ": " << (r ? json_write(*r) : "");
      return {};
    }
    return *r->find("ok");
  }
  JsonValue id_arg(std::int64_t id) {
    JsonValue a = JsonValue::object();
    a.set("id", id);
    return a;
  }
  // The answer of repair_start as text: the error value, or "job" for a new job (cancelled at once
  // when `keep` is false, so that the next case is not refused as busy).
  std::string start(std::int64_t file, const std::string& settings_text, bool keep = false,
                    std::int64_t* job = nullptr) {
    JsonValue a = JsonValue::object();
    a.set("fileId", file);
    a.set("settings", parse(settings_text));
    auto r = call("repair_start", a);
    if (!r) return "no answer";
    if (const JsonValue* e = r->find("err")) return json_write(*e);
    const std::int64_t id = num(*r->find("ok"));
    if (job) *job = id;
    if (!keep) {
      (void)call("job_cancel", id_arg(id));
      end_of(id);
    }
    return "job";
  }
  // The last "jobs:update" of a job once it ended.
  JsonValue end_of(std::int64_t id) {
    auto ev = app.wait_event("jobs:update", 120s, [id](const JsonValue& v) {
      const std::string s = v.find("state")->as_string();
      return num(*v.find("id")) == id && (s == "done" || s == "failed" || s == "cancelled");
    });
    // Repairs may fail or be cancelled, since the tests provoke both. A job of another kind, such
    // as an import, must end as done, or the whole event is reported as a failure.
    if (ev && ev->find("state")->as_string() != "done" && ev->find("kind")->as_string() != "repair.process")
      ADD_FAILURE() << json_write(*ev);
    if (!ev) {
      ADD_FAILURE() << "job " << id << " did not end";
      return {};
    }
    return *ev;
  }
  std::int64_t import(const fs::path& file) {
    JsonValue a = JsonValue::object();
    a.set("paths", JsonValue::Array{JsonValue(file.string())});
    const JsonValue job = ok("library_import", a);
    if (!job.is_integer()) return 0;
    const JsonValue end = end_of(num(job));
    EXPECT_EQ(json_write(end.find("state") ? *end.find("state") : end), "\"done\"");
    const JsonValue list = ok("library_list", JsonValue::object());
    if (!list.is_array()) return 0;
    for (const auto& f : list.as_array()) {
      // The id is found by the exact path in the library's list, and the hash is kept along with
      // it because the run folders are named after it.
      if (f.find("path")->as_string() == file.string()) {
        sha[num(*f.find("id"))] = f.find("sha256")->as_string();
        return num(*f.find("id"));
      }
    }
    ADD_FAILURE() << "not imported: " << file;
    return 0;
  }
  // The folder name is the first 16 characters of the hash. For an id that never went through
  // import, sha[id] is an empty string and the path would be the repairs folder itself.
  fs::path file_folder(std::int64_t id) { return app.data_root() / "repairs" / sha[id].substr(0, 16); }
  // A file without a repair folder gives an empty list, as the error_code overload does not throw.
  // Runs still at work are listed too.
  std::vector<fs::path> runs(std::int64_t id) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(file_folder(id), ec)) out.push_back(e.path());
    return out;
  }
  int changed() { return static_cast<int>(app.events("repair:changed").size()); }
  // A minute of quiet white noise, imported: a run takes a while over it.
  std::int64_t import_minute_of_noise() {
    EXPECT_EQ(sh("sox -n -r 48000 -c 2 -b 16 '" + (media / "noise.wav").string() +
                 "' synth 60 whitenoise gain -30"),
              0);
    return import(media / "noise.wav");
  }
  // Starts a run over `file` and holds it paused once it repairs; false when it never got there.
  bool start_held_repairing(std::int64_t file, std::int64_t& job) {
    if (start(file, settings({{"clicks.on", "true"}, {"crackle.on", "true"}, {"rumble.on", "true"}}), true,
              &job) != "job")
      return false;
    const std::int64_t id = job;
    // The step is not a string in every update, so its type is checked before as_string. Once this
    // step is reported the run folder exists, which the callers count on when they list the runs.
    if (!app.wait_event("jobs:update", 60s, [id](const JsonValue& v) {
          return num(*v.find("id")) == id && v.find("step")->is_string() &&
                 v.find("step")->as_string() == "repair.repairing";
        }))
      return false;
    return call("job_pause", id_arg(job))->find("ok") != nullptr;
  }

  // The middle value is the home folder: left empty here, and set to app.home() where a second
  // process has to find what the first one left.
  HeadlessClient app{{ZV_PROGRAM, {}, {}}};
  fs::path media;
  std::map<std::int64_t, std::string> sha;
};

TEST_F(RepairHeadless, StartRefusesBadSettingsAndASecondRepair) {
  // The remix makes left from the 220 Hz sine plus the pink noise and right from the 330 Hz sine
  // plus the same noise. Two minutes of it leave time to pause a job.
  ASSERT_EQ(sh("sox -n -r 48000 -c 2 -b 16 '" + (media / "long.wav").string() +
               "' synth 120 sine 220 sine 330 pinknoise remix 1,3 2,3 gain -12"),
            0);
  const std::int64_t file = import(media / "long.wav");
  ASSERT_NE(file, 0);

  const std::string invalid = R"({"code":"repair.invalid","params":{}})";
  const std::string args = "\"invalid args `settings` for command `repair_start`: ";
  const std::string clicks = R"({"on":true,"sensitivity":0.3})";
  struct Case {
    std::string settings;
    std::string answer;
  };
  // Clicks are on in the bounds cases, so a refusal comes from the edited value, even in a stage
  // that is off. A sample from 2.0 to 2.49 lasts 0.49 s and is refused; one to 2.5 lasts 0.5 s and
  // passes, as does a start of -0.0. The lone clicks.sensitivity of 2 has every stage off yet
  // answers invalid, so ranges are checked before the search for work. Wrong types or shapes, such
  // as 12.0 or six elements for seven, get the argument error instead.
  const Case cases[] = {
      {settings({{"clicks", clicks}, {"hum.harmonics", "0"}}), invalid},
      {settings({{"clicks", clicks}, {"hum.harmonics", "13"}}), invalid},
      {settings({{"clicks", clicks}, {"rumble.cutoffHz", "19.99"}}), invalid},
      {settings({{"clicks", clicks}, {"hiss.fromHz", "999"}}), invalid},
      {settings({{"clicks", clicks}, {"hiss.fromHz", "500"}}), invalid},  // its stage is off
      {settings({{"clicks", clicks}, {"noiseSample", "[2.0, 2.49]"}}), invalid},
      {settings({{"clicks", clicks}, {"noiseSample", "[-0.1, 1.0]"}}), invalid},
      {settings({{"clicks", clicks}, {"noiseSample", "[-0.0, 0.5]"}}), "job"},
      {settings({{"clicks", clicks}, {"noiseSample", "[2.0, 2.5]"}}), "job"},
      {kOff, R"({"code":"repair.nothingToDo","params":{}})"},
      {settings({{"noise.on", "true"}, {"noise.reductionDb", "0"}}),
       R"({"code":"repair.nothingToDo","params":{}})"},
      {settings({{"clicks.sensitivity", "2"}}), invalid},
      {settings({{"clicks", clicks}, {"hum.harmonics", "12.0"}}),
       args + "invalid type: floating point `12.0`, expected u8\""},
      {settings({{"hum", R"({"on":true,"mains":"HZ50","harmonics":4})"}}),
       args + "unknown variant `HZ50`, expected one of `auto`, `hz50`, `hz60`\""},
      {R"([{"on":true,"sensitivity":0.3},{"on":false,"sensitivity":0.5},[false,"auto",4],[false,80],)"
       R"([false,12,0.5],[false,6,6000]])",
       args + "invalid length 6, expected struct RepairSettings with 7 elements\""},
      {settings({{"hum", R"({"on":true,"mains":{"hz50":null},"harmonics":4})"}}), "job"},
  };
  for (const auto& c : cases) EXPECT_EQ(start(file, c.settings), c.answer) << c.settings;
  // Counted after the table, because its accepted cases have stored jobs of their own.
  const std::size_t jobs_before = ok("jobs_list", JsonValue::object()).size();

  // A paused repair holds every other back; the refusal stores nothing. Everything on, so the job is
  // still at work when the pause comes.
  const std::string all = settings({{"clicks", clicks},
                                    {"crackle.on", "true"},
                                    {"hum.on", "true"},
                                    {"rumble.on", "true"},
                                    {"noise.on", "true"},
                                    {"hiss.on", "true"}});
  std::int64_t held = 0;
  ASSERT_EQ(start(file, all, true, &held), "job");
  auto paused = call("job_pause", id_arg(held));
  ASSERT_TRUE(paused && paused->find("ok")) << json_write(*paused);
  EXPECT_EQ(start(file, settings({{"clicks", clicks}})), R"({"code":"repair.busy","params":{}})");
  // The id stands for a file the library does not hold. The answer is still busy, so that check
  // comes before the file is looked up.
  EXPECT_EQ(start(999, settings({{"clicks", clicks}})), R"({"code":"repair.busy","params":{}})");
  EXPECT_EQ(ok("jobs_list", JsonValue::object()).size(), jobs_before + 1);
  ASSERT_TRUE(call("job_cancel", id_arg(held))->find("ok"));
  EXPECT_EQ(end_of(held).find("state")->as_string(), "cancelled");
  EXPECT_TRUE(runs(file).empty());

  // The stored parameters: sorted keys, f32 values widened.
  const std::string db = (app.data_root() / "zorvane.db").string();
  const std::string params =
      sh_out("sqlite3 '" + db + "' 'SELECT params FROM jobs WHERE id = " + std::to_string(held) + "'");
  EXPECT_EQ(params.rfind(R"({"name":"long","path":)", 0), 0u) << params;
  const JsonValue stored = parse(params);
  std::vector<std::string> keys, stage_keys;
  for (const auto& m : stored.as_object()) keys.push_back(m.key);
  for (const auto& m : stored.find("settings")->as_object()) stage_keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "settings", "sha256"}));
  EXPECT_EQ(stage_keys,
            (std::vector<std::string>{"clicks", "crackle", "hiss", "hum", "noise", "noiseSample", "rumble"}));
  // The request carried 0.3. Held as a 32-bit float and written out as a double, it reads
  // 0.30000001192092896, and the check is on that exact text.
  EXPECT_NE(params.find(R"("clicks":{"on":true,"sensitivity":0.30000001192092896})"), std::string::npos)
      << params;

  // A retry waits its turn as the command does: refused while another repair is paused, storing nothing.
  std::int64_t other = 0;
  ASSERT_EQ(start(file, all, true, &other), "job");
  auto other_paused = call("job_pause", id_arg(other));
  ASSERT_TRUE(other_paused && other_paused->find("ok")) << json_write(*other_paused);
  const std::size_t before_retry = ok("jobs_list", JsonValue::object()).size();
  auto refused = call("job_retry", id_arg(held));
  ASSERT_TRUE(refused && refused->find("err")) << (refused ? json_write(*refused) : "");
  EXPECT_EQ(json_write(*refused->find("err")), R"({"code":"repair.busy","params":{}})");
  EXPECT_EQ(ok("jobs_list", JsonValue::object()).size(), before_retry);
  ASSERT_TRUE(call("job_cancel", id_arg(other))->find("ok"));
  EXPECT_EQ(end_of(other).find("state")->as_string(), "cancelled");

  // A retry rebuilds from those parameters, and refuses them once they no longer validate.
  auto retried = call("job_retry", id_arg(held));
  ASSERT_TRUE(retried && retried->find("ok")) << json_write(*retried);
  // This job has to be over before the row of held is edited and retried again, or a repair still
  // at work could change the answer.
  const std::int64_t again = num(*retried->find("ok"));
  ASSERT_TRUE(call("job_cancel", id_arg(again))->find("ok"));
  end_of(again);
  // Once C++ and the shell have removed their quoting, the SQL turns "harmonics":4 into
  // "harmonics":0 in the stored text. The table above shows 0 to be invalid; the rest of the
  // request stays valid.
  ASSERT_EQ(sh("sqlite3 '" + db + "' \"UPDATE jobs SET params = replace(params, '\\\"harmonics\\\":4', " +
               "'\\\"harmonics\\\":0') WHERE id = " + std::to_string(held) + "\""),
            0);
  // sqlite3 also succeeds when replace finds nothing to change, so the row is read back to prove
  // that the edit took hold.
  ASSERT_NE(sh_out("sqlite3 '" + db + "' 'SELECT params FROM jobs WHERE id = " + std::to_string(held) + "'")
                .find(R"("harmonics":0)"),
            std::string::npos);
  EXPECT_EQ(json_write(*call("job_retry", id_arg(held))->find("err")),
            R"({"code":"jobs.notRetryable","params":{}})");
  EXPECT_EQ(app.close_and_wait(), 0);
}

// The data root on a NAS (NFS, SMB, FUSE), whose file system has no no-replace rename.
class RepairHeadlessWithoutRenameFlags : public RepairHeadless {
 protected:
  RepairHeadlessWithoutRenameFlags() : RepairHeadless({{"ZORVANE_TEST_NO_RENAME_FLAGS", "1"}}) {}
  void SetUp() override {
    ZV_NEEDS_TEST_HOOKS("ZORVANE_TEST_NO_RENAME_FLAGS, a file system without renameat2's flags");
    RepairHeadless::SetUp();
  }
};

TEST_F(RepairHeadlessWithoutRenameFlags, TheRunFolderIsPublishedWhole) {
  ASSERT_EQ(sh("sox -n -r 48000 -c 2 -b 16 '" + (media / "two.wav").string() + "' synth 2 sine 440 gain -12"),
            0);
  const std::int64_t file = import(media / "two.wav");
  std::int64_t job = 0;
  ASSERT_EQ(start(file, settings({{"clicks.on", "true"}}), true, &job), "job");
  const JsonValue end = end_of(job);
  ASSERT_EQ(end.find("state")->as_string(), "done") << json_write(end);
  const auto folders = runs(file);
  ASSERT_EQ(folders.size(), 1u);
  // regex_match has to cover the whole name, so a folder still called "<run>.work" would fail
  // here.
  EXPECT_TRUE(std::regex_match(folders[0].filename().string(), std::regex("[0-9]+-[0-9a-f]{4}")));
  for (const char* name : {"repaired.wav", "removed.wav", "repair.json"})
    EXPECT_TRUE(fs::is_regular_file(folders[0] / name)) << name;
  EXPECT_FALSE(fs::exists(folders[0] / ".busy"));
}

// One good run is checked down to its bytes, then three bad ends follow. For those, the number of
// folders of the file must not move, while the count of "repair:changed" goes up by one for each
// run, whatever its end.
TEST_F(RepairHeadless, RunsLeaveOneCompleteFolderAndFailuresNone) {
  ASSERT_EQ(
      sh("sox -n -r 48000 -c 2 -b 16 '" + (media / "ten.wav").string() + "' synth 10 sine 440 gain -12"), 0);
  ASSERT_EQ(
      sh("sox -n -r 48000 -c 2 -b 16 '" + (media / "noise.wav").string() + "' synth 60 whitenoise gain -30"),
      0);
  ASSERT_EQ(sh("sox -n -r 48000 -c 2 -b 16 '" + (media / "vide.wav").string() + "' synth 2 sine 440"), 0);
  const std::int64_t ten = import(media / "ten.wav");
  const std::int64_t noise = import(media / "noise.wav");
  // Imported while it still holds two seconds of sound, and emptied only afterwards, so it is the
  // job that meets the missing frames.
  const std::int64_t empty = import(media / "vide.wav");
  // The library holds it; on disk it is now a file with no frame at all.
  ASSERT_EQ(sh("sox -n -r 48000 -c 2 -b 16 '" + (media / "vide.wav").string() + "' trim 0 0"), 0);

  const std::string clicks = settings({{"clicks.on", "true"}});
  std::int64_t job = 0;
  ASSERT_EQ(start(ten, clicks, true, &job), "job");
  JsonValue end = end_of(job);
  ASSERT_EQ(end.find("state")->as_string(), "done") << json_write(end);
  EXPECT_EQ(end.find("progress")->as_double(), 1.0);
  EXPECT_EQ(changed(), 1);

  const auto folders = runs(ten);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(std::regex_match(folders[0].filename().string(), std::regex("[0-9]+-[0-9a-f]{4}")));
  std::uintmax_t sizes[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const std::string bytes = read_text(folders[0] / (i == 0 ? "repaired.wav" : "removed.wav"));
    ASSERT_GE(bytes.size(), 68u);
    sizes[i] = bytes.size();
    // Two bytes as a little-endian number: 0x80 0xBB gives 0xBB80, which is 48000. The cast to
    // uint8_t comes first because char may be signed, and 0xBB would then fill the upper bits with
    // its sign.
    auto u16 = [&](std::size_t at) {
      return static_cast<unsigned>(static_cast<std::uint8_t>(bytes[at])) |
             static_cast<unsigned>(static_cast<std::uint8_t>(bytes[at + 1])) << 8;
    };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u16(20), 0xFFFEu);                 // extensible
    EXPECT_EQ(u16(22), 2u);                      // channels
    EXPECT_EQ(u16(24) | u16(26) << 16, 48000u);  // rate
    EXPECT_EQ(u16(34), 32u);                     // bits
    EXPECT_EQ(u16(44), 3u);                      // IEEE float sub-format
    EXPECT_EQ(bytes.substr(60, 4), "data");
    // Joined from two halves: 3,840,000 is 0x3A9800, so 0x9800 stands at 64 and 0x3A at 66. A
    // header left without its length would fail here.
    EXPECT_EQ(u16(64) | u16(66) << 16, bytes.size() - 68);  // data length
  }
  EXPECT_EQ(sizes[0], sizes[1]);
  // 10 s at 48000 Hz is 480,000 frames of two 4-byte samples, 3,840,068 bytes with the header.
  EXPECT_EQ(sizes[0], 68u + 480000u * 8);
  const std::string json = read_text(folders[0] / "repair.json");
  EXPECT_EQ(json.rfind("{\n  \"sourceSha256\": \"" + sha[ten] + "\",\n", 0), 0u) << json;
  EXPECT_EQ(json.back(), '}');
  EXPECT_NE(json.find("\n  \"dir\": \"\"\n}"), std::string::npos);
  const JsonValue result = parse(json);
  EXPECT_TRUE(result.find("stats")->find("mains")->is_null());
  EXPECT_TRUE(result.find("stats")->find("noiseDb")->is_null());
  const JsonValue log = ok("job_log", id_arg(job));
  // Points into log, so log has to outlive it. The loop leaves it at the last matching entry.
  const JsonValue* done = nullptr;
  for (const auto& e : log.as_array()) done = e.find("code")->as_string() == "repair.done" ? &e : done;
  ASSERT_NE(done, nullptr) << json_write(log);
  std::vector<std::string> keys;
  for (const auto& m : done->find("params")->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"clicks", "crackle", "removed"}));
  const std::string removed = done->find("params")->find("removed")->as_string();
  EXPECT_TRUE(removed == "\u2014" || std::regex_match(removed, std::regex("-?[0-9]+\\.[0-9]"))) << removed;

  // Failures: no run folder left, and still one "repair:changed" each.
  struct Failure {
    const char* what;
    std::int64_t file;
    std::string settings;
    std::string error;  // the job's error, or "cancelled"
  };
  // The first two are accepted by repair_start and fail only in the job, when the audio is read:
  // one file has no frame, the other lasts 10 s and has nothing at 100 to 101 s.
  const Failure failures[] = {
      {"no frame", empty, clicks, R"({"code":"audio.unsupported","params":{"detail":"aucun son"}})"},
      {"sample past the end", ten,
       settings({{"noise.on", "true"}, {"noise.reductionDb", "10"}, {"noiseSample", "[100, 101]"}}),
       R"({"code":"repair.sampleEmpty","params":{}})"},
      {"cancelled while repairing", noise,
       settings({{"clicks.on", "true"}, {"crackle.on", "true"}, {"rumble.on", "true"}}), "cancelled"},
  };
  int expected_changes = 1;
  for (const auto& f : failures) {
    // The file ten already has the folder of its good run, so zero would be the wrong number to
    // expect.
    const std::size_t before = runs(f.file).size();
    std::int64_t id = 0;
    ASSERT_EQ(start(f.file, f.settings, true, &id), "job") << f.what;
    if (std::string(f.error) == "cancelled") {
      // A cancel sent at once could reach the job before it had begun to write, and would then
      // prove nothing about the clean-up.
      ASSERT_TRUE(app.wait_event("jobs:update", 60s, [id](const JsonValue& v) {
        return num(*v.find("id")) == id && v.find("step")->is_string() &&
               v.find("step")->as_string() == "repair.repairing";
      }));
      ASSERT_TRUE(call("job_cancel", id_arg(id))->find("ok")) << f.what;
    }
    const JsonValue e = end_of(id);
    if (std::string(f.error) == "cancelled") {
      EXPECT_EQ(e.find("state")->as_string(), "cancelled") << f.what;
    } else {
      EXPECT_EQ(e.find("state")->as_string(), "failed") << f.what;
      EXPECT_EQ(json_write(*e.find("error")), f.error) << f.what;
    }
    EXPECT_EQ(runs(f.file).size(), before) << f.what;
    EXPECT_EQ(changed(), ++expected_changes) << f.what;
  }

  // Hum on "auto" where there is none: a warning, and the run goes on without the hum stage.
  ASSERT_EQ(start(noise, settings({{"hum.on", "true"}}), true, &job), "job");
  end = end_of(job);
  ASSERT_EQ(end.find("state")->as_string(), "done") << json_write(end);
  int warned = 0;
  const JsonValue hum_log = ok("job_log", id_arg(job));
  for (const auto& e : hum_log.as_array())
    warned += e.find("code")->as_string() == "repair.noHum" && e.find("level")->as_string() == "warn";
  EXPECT_EQ(warned, 1);
  const auto noise_runs = runs(noise);
  ASSERT_EQ(noise_runs.size(), 1u);
  // A copy, because the parsed document is a temporary that is gone at the end of this statement.
  const JsonValue stats = *parse(read_text(noise_runs[0] / "repair.json")).find("stats");
  EXPECT_TRUE(stats.find("noHum")->as_bool());
  EXPECT_TRUE(stats.find("mains")->is_null());
  EXPECT_EQ(app.close_and_wait(), 0);
}

// A repair killed while it works leaves its run folder at work ("<run>.work" holding ".busy"), which
// no later repair removed; the next start does, and the job reads as interrupted.
TEST_F(RepairHeadless, WhatAKilledRunWasWritingGoesAtTheNextStart) {
  const std::int64_t file = import_minute_of_noise();
  std::int64_t job = 0;
  ASSERT_TRUE(start_held_repairing(file, job));
  const auto at_work = runs(file);
  ASSERT_EQ(at_work.size(), 1u);
  EXPECT_EQ(at_work[0].extension(), ".work");
  EXPECT_TRUE(fs::exists(at_work[0] / ".busy"));
  app.kill9();

  HeadlessClient again{{ZV_PROGRAM, app.home(), {}}};
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  // The leftovers must be gone as soon as the program is ready, without a new repair. The message,
  // with its [0], is evaluated only on failure, when the list is not empty.
  EXPECT_TRUE(runs(file).empty()) << runs(file)[0];
  std::string state;
  const auto jobs = again.call("jobs_list", JsonValue::object());
  ASSERT_TRUE(jobs && jobs->find("ok"));
  for (const auto& j : jobs->find("ok")->as_array())
    if (num(*j.find("id")) == job) state = j.find("state")->as_string();
  EXPECT_EQ(state, "interrupted");
  EXPECT_EQ(again.close_and_wait(), 0);
}

// The file's repair folder renamed under a run (or its name then given to a link to another folder): the
// run fails, and nothing of it stays, neither where the folder went nor where the name now leads.
TEST_F(RepairHeadless, AFolderMovedUnderARunKeepsNothingOfIt) {
  const std::int64_t file = import_minute_of_noise();
  // The first round moves the file's folder away for good, so the second repair makes a new one.
  // Each round has target folders of its own.
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "its name then a link" : "renamed");
    const fs::path moved = app.home() / (link ? "moved link" : "moved");
    const fs::path elsewhere = app.home() / (link ? "elsewhere link" : "elsewhere");
    fs::create_directories(elsewhere);
    std::int64_t job = 0;
    ASSERT_TRUE(start_held_repairing(file, job));
    ASSERT_EQ(runs(file).size(), 1u);
    // The job is paused, and its working folder moves away with the parent. After the resume the
    // old name leads nowhere, or in the second round through the link to the other folder.
    fs::rename(file_folder(file), moved);
    if (link) fs::create_directory_symlink(elsewhere, file_folder(file));
    ASSERT_TRUE(call("job_resume", id_arg(job))->find("ok"));
    EXPECT_EQ(end_of(job).find("state")->as_string(), "failed");
    // The working folder went along with the rename, so finding nothing here shows that the
    // clean-up reached it at its new place.
    EXPECT_TRUE(fs::is_empty(moved));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (link) fs::remove(file_folder(file));
  }
}

}  // namespace
}  // namespace zv
