// The loop tool through the real program: `zorvane --headless` over a temporary data root and the
// virtual audio host, driven as the front end drives it, with generated files imported first.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <thread>

#include "app/src/loops/tests/loops_test_files.h"
#include "app/src/shell/testing/headless_client.h"
#include "testing/file_created.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane/test_hooks.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::HeadlessClient;
using namespace std::chrono_literals;
using loops_test::names;
using loops_test::read_text;

// Each test gets its own side folder and its own program process, which it talks to by command and
// event. Audio is written to disk from vectors the test keeps, imported to get a file id, then
// given to an analysis or export job; once the job's closing event has come, the results are read
// from disk, from the job log or straight from the database. Import has to come first, because it
// records the hash under which the analysis files are later looked up. Pausing, killing or
// stopping the program is how the tests reach the states between a job's start and its end.
constexpr std::uint32_t kRate = 44100;

std::vector<float> noise(double seconds, float level) {
  return loops_test::noise(seconds, kRate, level, 88172645u);
}

// An id can arrive as either integer kind of JSON value, so both are brought to one signed type
// before they are compared or used as map keys.
std::int64_t num(const JsonValue& v) {
  return v.kind() == JsonValue::Kind::UInt ? static_cast<std::int64_t>(v.as_uint()) : v.as_int();
}

JsonValue parse(const std::string& text) {
  return json_parse(text).value();
}

// Returns the raw status of the shell: 0 means the command ran and succeeded. Its output is thrown
// away, so a failure shows only through that value.
int sh(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}

// Gathers the output in pieces of up to 4095 characters, so a longer line is joined again.
// Trailing newlines are dropped to let a one-row answer compare equal to a literal. A shell that
// cannot be started gives an empty string, and the exit status is not looked at.
std::string sh_out(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Samples are interleaved stereo at kRate. An existing file is replaced, which the test of an
// empty file relies on to swap the audio after its import.
void write_wav(const fs::path& p, const std::vector<float>& samples,
               audio::ExportFormat format = audio::ExportFormat::Float32) {
  const auto bytes = audio::wav_bytes_stereo(kRate, format, samples).value();
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A WAV file read back: its format code, bits and interleaved samples as floats (integers scaled to
// their integer value, so that LSBs can be compared).
struct Wav {
  unsigned format = 0, bits = 0, rate = 0;
  std::size_t data_bytes = 0;
  std::vector<double> samples;
  // Counts two samples to a frame; the channel count in the header is not read.
  std::size_t frames() const { return samples.size() / 2; }
};
// Reads the fixed header layout the tests expect, without walking the chunks. A file that is too
// short or has no RIFF mark gives an empty Wav, so the caller's checks on frames or format fail.
// Only 16 and 32 bit samples are decoded.
Wav read_wav(const fs::path& p) {
  const std::string b = read_text(p);
  auto u16 = [&](std::size_t at) {
    // The cast to an unsigned byte comes first: where char is signed, a byte of 0x80 or more would
    // otherwise spread its sign over the upper bits.
    return static_cast<unsigned>(static_cast<std::uint8_t>(b[at])) |
           static_cast<unsigned>(static_cast<std::uint8_t>(b[at + 1])) << 8;
  };
  // Little-endian, low half first: the bytes 44 AC 00 00 give 0xAC44, which is 44100.
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  Wav w;
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0) return w;
  w.format = u16(20);
  w.rate = u32(24);
  w.bits = u16(34);
  // Samples start at byte 44 for format code 1 and at byte 68 for the others; in both layouts the
  // four bytes just before them hold the data size.
  const std::size_t data = w.format == 1 ? 44 : 68;
  w.data_bytes = u32(data - 4);
  for (std::size_t at = data; at + w.bits / 8 <= b.size(); at += w.bits / 8) {
    if (w.bits == 16) {
      // Going through a signed 16 bit type restores the sign: 0xFFFF becomes -1, not 65535.
      w.samples.push_back(static_cast<std::int16_t>(u16(at)));
    } else if (w.bits == 32) {
      float f;
      const std::uint32_t u = u32(at);
      std::memcpy(&f, &u, 4);
      w.samples.push_back(f);
    }
  }
  return w;
}

// Holds the running program and the helpers that speak to it. The helpers add a test failure and
// return a neutral value (0, "none", an empty JSON value) when something goes wrong, so a test
// that needs the result must still check it.
class LoopsHeadless : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's inside the buffer it is given, hence the writable string; the path is
  // built from that buffer before the string goes away.
  static fs::path make_side_dir() {
    std::string t = (fs::temp_directory_path() / "zv-loops-headless-XXXXXX").string();
    return ::mkdtemp(t.data());
  }
  // Also writes the device list, which the environment only points to. The stream is a temporary,
  // closed at the end of its statement, so the file is complete before a program is started with
  // this environment.
  static std::map<std::string, std::string> env_for(const fs::path& side) {
    std::ofstream(side / "devices.json") << R"({"clock":"free","devices":[]})";
    return {{"ZORVANE_AUDIO_HOST", "virtual:" + (side / "devices.json").string()},
            {"ZORVANE_TEST_REVEAL_LOG", (side / "reveal.log").string()}};
  }

  void SetUp() override {
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    media = side / "musique";
    fs::create_directories(media);
  }
  void TearDown() override {
    // The form with an error code does not throw, so a folder that cannot be removed does not fail
    // the test.
    std::error_code ec;
    fs::remove_all(side, ec);
  }

  // Only a missing answer is a failure here. An "err" answer is returned like any other, for the
  // tests that expect a refusal.
  std::optional<JsonValue> call(const std::string& cmd, const JsonValue& args) {
    auto r = app.call(cmd, args);
    if (!r) ADD_FAILURE() << cmd << ": no answer";
    return r;
  }
  // For commands that must succeed. After a failure the value returned is empty, which is why
  // import checks that it got an integer before using it as a job id.
  JsonValue ok(const std::string& cmd, const JsonValue& args = JsonValue::object()) {
    auto r = call(cmd, args);
    if (!r || !r->find("ok")) {
      ADD_FAILURE() << cmd << ": " << (r ? json_write(*r) : "");
      return {};
    }
    return *r->find("ok");
  }
  // The answer as text: the error value (an AppError object or a plain text), or "job".
  std::string answer(const std::string& cmd, const JsonValue& args, std::int64_t* job = nullptr) {
    auto r = call(cmd, args);
    if (!r) return "no answer";
    if (const JsonValue* e = r->find("err")) return json_write(*e);
    // Written only on success; after a refusal the caller's variable keeps the id it had.
    if (job) *job = num(*r->find("ok"));
    return "job";
  }
  JsonValue id_arg(std::int64_t id) {
    JsonValue a = JsonValue::object();
    a.set("id", id);
    return a;
  }
  // The last "jobs:update" of a job once it ended.
  JsonValue end_of(std::int64_t id) {
    // Both conditions are needed: imports, analyses and exports all report through this event, and
    // a job also sends it for states that are not an end.
    auto ev = app.wait_event("jobs:update", 120s, [id](const JsonValue& v) {
      const std::string s = v.find("state")->as_string();
      return num(*v.find("id")) == id && (s == "done" || s == "failed" || s == "cancelled");
    });
    if (!ev) {
      ADD_FAILURE() << "job " << id << " did not end";
      return {};
    }
    return *ev;
  }
  std::string state_of(std::int64_t id) {
    const JsonValue e = end_of(id);
    return e.is_object() ? e.find("state")->as_string() : "none";
  }
  // Pauses a job that has just started (it may not be running yet); false when it ended first.
  bool pause(std::int64_t id) {
    // At most 2000 tries with 5 ms between them, so at least 10 s before giving up. A refused
    // pause is tried again only while the list shows the job queued or running; in any other state
    // it can no longer be caught.
    for (int i = 0; i < 2000; ++i) {
      auto r = call("job_pause", id_arg(id));
      if (r && r->find("ok")) return true;
      const JsonValue list = ok("jobs_list");
      for (const auto& v : list.as_array()) {
        if (num(*v.find("id")) != id) continue;
        const std::string s = v.find("state")->as_string();
        if (s != "queued" && s != "running") return false;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Waits for the import to finish, then finds the file in the library by its path, since the
  // command answers with a job id and not a file id. Returns 0 on failure.
  std::int64_t import(const fs::path& file) {
    JsonValue a = JsonValue::object();
    a.set("paths", JsonValue::Array{JsonValue(file.string())});
    const JsonValue job = ok("library_import", a);
    if (!job.is_integer()) return 0;
    EXPECT_EQ(state_of(num(job)), "done");
    const JsonValue list = ok("library_list");
    for (const auto& f : list.as_array()) {
      if (f.find("path")->as_string() == file.string()) {
        // The hash is that of the audio as imported. loops_file keeps using it even if the test
        // overwrites the file on disk afterwards.
        sha[num(*f.find("id"))] = f.find("sha256")->as_string();
        return num(*f.find("id"));
      }
    }
    ADD_FAILURE() << "not imported: " << file;
    return 0;
  }
  // With no stem the member is left out altogether, not sent as null; the stored parameters still
  // show "stem":null, which the first test checks.
  std::string analyze(std::int64_t file, std::int64_t* job = nullptr, const char* stem = nullptr) {
    JsonValue a = JsonValue::object();
    a.set("fileId", file);
    if (stem) a.set("stem", stem);
    return answer("loops_analyze", a, job);
  }
  // The options are given as JSON text so that a case can hold values of any kind, even an unknown
  // variant; the text itself has to parse.
  std::string export_slices(std::int64_t file, const std::string& options, std::int64_t* job = nullptr) {
    JsonValue a = JsonValue::object();
    a.set("fileId", file);
    a.set("stem", nullptr);
    a.set("options", parse(options));
    return answer("loops_export", a, job);
  }
  // Read with the sqlite3 tool while the program runs, so tests compare the exact text in the
  // table, down to member order and number form.
  std::string stored_params(std::int64_t job) {
    return sh_out("sqlite3 '" + (app.data_root() / "zorvane.db").string() +
                  "' 'SELECT params FROM jobs WHERE id = " + std::to_string(job) + "'");
  }
  // Single quotes are doubled for SQL, and the statement goes through a file so that the JSON's
  // own quotes never meet the shell. The value is read back to prove the update took. A failed
  // assertion here ends only this helper, not the test that called it.
  void set_stored_params(std::int64_t job, const std::string& params) {
    std::string quoted;
    for (char c : params) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    const fs::path sql = side / "update.sql";
    std::ofstream(sql) << "UPDATE jobs SET params = '" << quoted << "' WHERE id = " << job << ";\n";
    ASSERT_EQ(sh("sqlite3 '" + (app.data_root() / "zorvane.db").string() + "' < '" + sql.string() + "'"), 0);
    ASSERT_EQ(stored_params(job), params);
  }
  // Results are named after the audio's hash, not the file id, so the file must have gone through
  // import() first; otherwise the hash part is empty.
  fs::path loops_file(std::int64_t file, const std::string& ext) {
    return app.data_root() / "loops" / (sha[file] + ".mix." + ext);
  }
  // Tests compare this with a running total for the whole life of the program, so any extra or
  // missing event shows up in the next check.
  int changed() { return static_cast<int>(app.events("loops:changed").size()); }
  std::vector<JsonValue> log_of(std::int64_t job, const std::string& code) {
    std::vector<JsonValue> out;
    const JsonValue log = ok("job_log", id_arg(job));
    for (const auto& e : log.as_array())
      if (e.find("code")->as_string() == code) out.push_back(e);
    return out;
  }

  // The order of these members matters: they are initialised from top to bottom, and the program's
  // environment is built from the side folder, which must exist by then.
  fs::path side = make_side_dir();
  HeadlessClient app{{ZV_PROGRAM, {}, env_for(side)}};
  fs::path media;
  std::map<std::int64_t, std::string> sha;
};

TEST_F(LoopsHeadless, AnalysisOfAClickTrack) {
  // Ten seconds of clicks at 120 BPM: 32 frames at 0.5 every half second, silence between.
  std::vector<float> s(2 * 10 * kRate, 0.0f);
  // One entry for each 128 frames, the last one partial: 441000 / 128 is 3445.3, so 3446.
  std::vector<bool> loud(3446, false);
  for (std::size_t start = 0; start < 10 * kRate; start += kRate / 2) {
    for (std::size_t i = start; i < start + 32; ++i) {
      s[2 * i] = s[2 * i + 1] = 0.5f;
      // Marked frame by frame because a click can straddle two entries. The one at 1.5 s covers
      // frames 66150 to 66181, and entry 517 starts at frame 66176, so entries 516 and 517 are
      // both loud.
      loud[i / 128] = true;
    }
  }
  write_wav(media / "clics.wav", s);
  const std::int64_t file = import(media / "clics.wav");
  ASSERT_NE(file, 0);

  std::int64_t job = 0;
  ASSERT_EQ(analyze(file, &job), "job");
  EXPECT_EQ(stored_params(job), R"({"id":)" + std::to_string(file) + R"(,"stem":null})");
  const JsonValue end = end_of(job);
  ASSERT_EQ(end.find("state")->as_string(), "done") << json_write(end);
  EXPECT_EQ(changed(), 1);

  const std::string peaks = read_text(loops_file(file, "pk"));
  ASSERT_EQ(peaks.size(), 3446u);
  // A peak of 0.5 is stored as 128. The cast is needed because a signed char would read that byte
  // as -128.
  for (std::size_t i = 0; i < peaks.size(); ++i)
    ASSERT_EQ(static_cast<std::uint8_t>(peaks[i]), loud[i] ? 128 : 0) << "byte " << i;

  const std::string text = read_text(loops_file(file, "json"));
  const JsonValue report = parse(text);
  std::vector<std::string> keys;
  for (const auto& m : report.as_object()) keys.push_back(m.key);
  // Compares the order of the members as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "source", "duration", "sampleRate", "bpm", "steady",
                                            "beats", "downbeat", "onsets", "peakFrames", "analyzedAt"}));
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << "compact";
  EXPECT_EQ(json_write(*report.find("format")), "1");
  EXPECT_EQ(report.find("source")->as_string(), "mix");
  // The number's written form counts too: the duration keeps its decimal part even when whole,
  // while the sample rate is an integer.
  EXPECT_EQ(json_write(*report.find("duration")), "10.0");
  EXPECT_EQ(json_write(*report.find("sampleRate")), "44100");
  EXPECT_EQ(json_write(*report.find("peakFrames")), "128");
  ASSERT_TRUE(report.find("bpm")->is_number());
  EXPECT_NEAR(report.find("bpm")->as_double(), 120.0, 1.0);
  // Twenty clicks were written; the detector may miss a few, so 15 are enough.
  EXPECT_GE(report.find("onsets")->size(), 15u);

  // What the library cannot resolve is answered before any job.
  const std::size_t jobs = ok("jobs_list").size();
  EXPECT_EQ(analyze(file, nullptr, "drums"), R"({"code":"library.stemMissing","params":{"stem":"drums"}})");
  // Only the first 24 characters are compared, which cover the error code and stop before the
  // store's own message.
  EXPECT_EQ(analyze(999).substr(0, 24), R"({"code":"store.error","p)");
  EXPECT_EQ(ok("jobs_list").size(), jobs);
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(LoopsHeadless, AnalysisSizesFailuresAndCancel) {
  struct Size {
    std::size_t frames;
    std::size_t bytes;
  };
  // The number of 128-frame entries is rounded up: 1000 frames need 8, 1024 fill exactly 8, and
  // one frame more opens a ninth.
  const Size sizes[] = {{1000, 8}, {1024, 8}, {1025, 9}};
  int expected_changes = 0;
  for (const auto& c : sizes) {
    const fs::path p = media / (std::to_string(c.frames) + "f.wav");
    write_wav(p, noise(static_cast<double>(c.frames) / kRate, 0.3f));
    const std::int64_t file = import(p);
    std::int64_t job = 0;
    ASSERT_EQ(analyze(file, &job), "job");
    ASSERT_EQ(state_of(job), "done") << c.frames;
    EXPECT_EQ(fs::file_size(loops_file(file, "pk")), c.bytes) << c.frames;
    EXPECT_EQ(changed(), ++expected_changes);
  }

  // A file with no frame at all: failed, nothing written, still one "loops:changed".
  write_wav(media / "vide.wav", noise(1, 0.3f));
  const std::int64_t empty = import(media / "vide.wav");
  // Emptied only after the import, so that the library knows the file and it is the analysis that
  // meets audio without a frame.
  write_wav(media / "vide.wav", {});
  std::int64_t job = 0;
  ASSERT_EQ(analyze(empty, &job), "job");
  const JsonValue failed = end_of(job);
  EXPECT_EQ(failed.find("state")->as_string(), "failed");
  EXPECT_EQ(json_write(*failed.find("error")),
            R"({"code":"audio.unsupported","params":{"detail":"aucun son"}})");
  EXPECT_FALSE(fs::exists(loops_file(empty, "pk")));
  EXPECT_FALSE(fs::exists(loops_file(empty, "json")));
  EXPECT_EQ(changed(), ++expected_changes);

  // Cancelled while analysing a file already analysed: the old files stay as they were, and no
  // temporary file is left.
  write_wav(media / "long.wav", noise(90, 0.3f), audio::ExportFormat::Pcm16);
  // Ninety seconds, so that the second analysis lasts long enough to be paused.
  const std::int64_t file = import(media / "long.wav");
  ASSERT_EQ(analyze(file, &job), "job");
  ASSERT_EQ(state_of(job), "done");
  const std::string old_pk = read_text(loops_file(file, "pk"));
  const std::string old_json = read_text(loops_file(file, "json"));
  // The whole folder listing is kept, so a leftover under any name would be noticed.
  const auto before = names(app.data_root() / "loops");
  ASSERT_EQ(analyze(file, &job), "job");
  ASSERT_TRUE(pause(job)) << "ended before it could be paused";
  ASSERT_TRUE(call("job_cancel", id_arg(job))->find("ok"));
  EXPECT_EQ(state_of(job), "cancelled");
  EXPECT_EQ(read_text(loops_file(file, "pk")), old_pk);
  EXPECT_EQ(read_text(loops_file(file, "json")), old_json);
  EXPECT_EQ(names(app.data_root() / "loops"), before);
  // One event for the analysis that finished and one for the cancelled one: an event is sent
  // however the job ends.
  expected_changes += 2;
  EXPECT_EQ(changed(), expected_changes);
  EXPECT_EQ(app.close_and_wait(), 0);
}

// Options of an export into `dest`, with `extra` members replacing the defaults.
std::string export_options(const fs::path& dest, const std::string& slices, const std::string& extra = "") {
  JsonValue o = parse(R"({"kind":"loop","slices":[],"sourceBpm":null,"targetBpm":null,"format":"pcm16",)"
                      R"("fadeMs":0,"normalize":false})");
  o.set("slices", parse(slices));
  o.set("dest", dest.string());
  if (!extra.empty()) {
    const JsonValue edits = parse(extra);
    // Applied last, so an edit can replace any member, including the slices and the destination.
    for (const auto& m : edits.as_object()) o.set(m.key, m.value);
  }
  return json_write(o);
}

TEST_F(LoopsHeadless, ExportRefusalsComeBeforeAnyJob) {
  write_wav(media / "long.wav", noise(120, 0.2f), audio::ExportFormat::Pcm16);
  const std::int64_t file = import(media / "long.wav");
  const fs::path dest = side / "sortie";
  fs::create_directories(dest);

  std::string many = "[";
  for (int i = 0; i < 513; ++i) many += std::string(i ? "," : "") + "[200,201,\"s\"]";
  // Cutting at the last ",[" drops the 513th slice and leaves 512, the most allowed. These slices
  // lie at 200 s in a file of 120 s and are still accepted, so a position past the audio is not a
  // reason to refuse before the job.
  const std::string slices512 = many.substr(0, many.rfind(",[")) + "]";
  many += "]";
  const std::string invalid = R"({"code":"loops.invalid","params":{}})";
  const std::string one = R"([[1,2,"a"]])";
  struct Case {
    std::string options;
    std::string answer;  // "job" when accepted
  };
  // Limits are tested in pairs, the last accepted value beside one just outside: a length of 0.01
  // s against 0.009, 120 s against 120.001, a tempo ratio of 2 against 2.01. The ratio limit binds
  // loops only, as the shot from 100 to 250 BPM shows. The unknown kind is answered with plain
  // text, because the arguments fail to decode before any check of the options.
  const Case cases[] = {
      {export_options(dest, "[]"), R"({"code":"loops.noSlices","params":{}})"},
      {export_options(dest, many), R"({"code":"loops.tooMany","params":{"max":"512"}})"},
      {export_options(dest, slices512), "job"},
      {export_options(dest, R"([[0,0.009,"a"]])"), invalid},
      {export_options(dest, R"([[0,0.01,"a"]])"), "job"},
      {export_options(dest, R"([[0,120,"a"]])"), "job"},
      {export_options(dest, R"([[0,120.001,"a"]])"), invalid},
      {export_options(dest, R"([[-0.5,1,"a"]])"), invalid},
      {export_options(dest, one, R"({"fadeMs":50.5})"), invalid},
      {export_options(dest, one, R"({"fadeMs":50})"), "job"},
      {export_options(dest, one, R"({"sourceBpm":100,"targetBpm":201})"), invalid},
      {export_options(dest, one, R"({"sourceBpm":100,"targetBpm":200})"), "job"},
      {export_options(dest, one, R"({"sourceBpm":19.9})"), invalid},
      {export_options(dest, one, R"({"kind":"shot","sourceBpm":100,"targetBpm":250})"), "job"},
      {export_options("relative/dir", one),
       R"({"code":"settings.invalidDir","params":{"path":"relative/dir"}})"},
      {export_options(dest / "absent", one),
       R"({"code":"settings.invalidDir","params":{"path":")" + (dest / "absent").string() + R"("}})"},
      {export_options(dest, one, R"({"kind":"Shot"})"),
       "\"invalid args `options` for command `loops_export`: unknown variant `Shot`, expected `loop` or "
       "`shot`\""},
  };
  for (const auto& c : cases) {
    const std::size_t jobs = ok("jobs_list").size();
    std::int64_t job = 0;
    EXPECT_EQ(export_slices(file, c.options, &job), c.answer) << c.options.substr(0, 200);
    if (c.answer == "job") {
      (void)call("job_cancel", id_arg(job));
      // The export may have ended before the cancel, so the cancel's answer is ignored. Its end is
      // awaited in either case, since an export still under way could turn the next case's answer
      // into "loops.busy".
      end_of(job);
    }
    EXPECT_EQ(ok("jobs_list").size(), jobs + (c.answer == "job" ? 1 : 0)) << c.options.substr(0, 200);
  }

  // A paused export holds every other back, whatever the file; the refusal stores nothing.
  std::int64_t held = 0;
  // The slice begins 100 s into the audio, which leaves a long stretch to read before it can be
  // cut, and so time to pause the job.
  ASSERT_EQ(export_slices(file, export_options(dest, R"([[100,110,"late"]])"), &held), "job");
  ASSERT_TRUE(pause(held));
  const std::size_t jobs = ok("jobs_list").size();
  EXPECT_EQ(export_slices(file, export_options(dest, one)), R"({"code":"loops.busy","params":{}})");
  // No file has the id 999, yet the answer is still "loops.busy": the check for another export
  // comes before the file is looked up.
  EXPECT_EQ(export_slices(999, export_options(dest, one)), R"({"code":"loops.busy","params":{}})");
  EXPECT_EQ(ok("jobs_list").size(), jobs);
  ASSERT_TRUE(call("job_cancel", id_arg(held))->find("ok"));
  EXPECT_EQ(state_of(held), "cancelled");
  for (const auto& n : names(dest)) EXPECT_EQ(n.find(".part"), std::string::npos) << n;

  // A retry waits its turn as the command does: refused while another export is paused, storing nothing.
  std::int64_t other = 0;
  ASSERT_EQ(export_slices(file, export_options(dest, R"([[100,110,"late"]])"), &other), "job");
  ASSERT_TRUE(pause(other));
  const std::size_t before_retry = ok("jobs_list").size();
  // The job retried is the one cancelled above; the paused one stands in its way.
  auto refused = call("job_retry", id_arg(held));
  ASSERT_TRUE(refused && refused->find("err")) << (refused ? json_write(*refused) : "");
  EXPECT_EQ(json_write(*refused->find("err")), R"({"code":"loops.busy","params":{}})");
  EXPECT_EQ(ok("jobs_list").size(), before_retry);
  ASSERT_TRUE(call("job_cancel", id_arg(other))->find("ok"));
  EXPECT_EQ(state_of(other), "cancelled");

  // Retried, it checks everything again: a folder removed since makes it impossible.
  auto retried = call("job_retry", id_arg(held));
  ASSERT_TRUE(retried && retried->find("ok")) << json_write(*retried);
  // A retry is a new job with its own id. It is cancelled and its end awaited before the folder is
  // removed, so that nothing is still writing there.
  const std::int64_t again = num(*retried->find("ok"));
  ASSERT_TRUE(call("job_cancel", id_arg(again))->find("ok"));
  end_of(again);
  fs::remove_all(dest);
  EXPECT_EQ(json_write(*call("job_retry", id_arg(held))->find("err")),
            R"({"code":"jobs.notRetryable","params":{}})");
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(LoopsHeadless, ExportNamesFilesBesideTheUsersAndRevealsTheFirst) {
  // Right after start-up there is nothing to show.
  EXPECT_EQ(json_write(*call("loops_reveal", JsonValue::object())->find("err")),
            R"({"code":"loops.outputMissing","params":{}})");

  // Quiet from 0.5 s, loud from 1 s: each file shows which slice it holds.
  std::vector<float> s = noise(2, 0.1f);
  // The index counts samples, two to a frame, so 2 * kRate is the frame at 1 s. Peaks stay within
  // 0.1 before it and reach about 0.4 after it.
  for (std::size_t i = 2 * kRate; i < s.size(); ++i) s[i] *= 4.0f;
  write_wav(media / "kit.wav", s);
  const std::int64_t file = import(media / "kit.wav");
  const fs::path dest = side / "sortie";
  fs::create_directories(dest);
  // Both the final name and the part name of the first choice are taken by the user's files, and
  // neither may be touched.
  std::ofstream(dest / "kick.wav") << "mine";
  std::ofstream(dest / "kick.wav.part") << "mine too";

  std::int64_t job = 0;
  // Two slices with the same name, the later one first in the list. Files are numbered in the
  // order of time, not of the list: the slice at 0.5 s becomes "kick (2)" and the one at 1.0 s
  // "kick (3)".
  ASSERT_EQ(export_slices(file,
                          export_options(dest, R"([[1.0,1.4,"kick"],[0.5,0.9,"kick"]])",
                                         R"({"kind":"shot","format":"float32","fadeMs":5})"),
                          &job),
            "job");
  const JsonValue end = end_of(job);
  ASSERT_EQ(end.find("state")->as_string(), "done") << json_write(end);
  EXPECT_EQ(names(dest),
            (std::vector<std::string>{"kick (2).wav", "kick (3).wav", "kick.wav", "kick.wav.part"}));
  EXPECT_EQ(read_text(dest / "kick.wav"), "mine");
  EXPECT_EQ(read_text(dest / "kick.wav.part"), "mine too");
  auto peak = [](const Wav& w) {
    double p = 0;
    for (double x : w.samples) p = std::max(p, std::fabs(x));
    return p;
  };
  EXPECT_LT(peak(read_wav(dest / "kick (2).wav")), 0.11) << "the 0.5 s slice";
  EXPECT_GT(peak(read_wav(dest / "kick (3).wav")), 0.3) << "the 1.0 s slice";
  const auto done = log_of(job, "loops.done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].find("level")->as_string(), "info");
  EXPECT_EQ(json_write(*done[0].find("params")), R"({"count":"2","dir":")" + dest.string() + R"("})");
  EXPECT_EQ(changed(), 1);

#ifdef ZORVANE_TEST_HOOKS
  ASSERT_TRUE(call("loops_reveal", JsonValue::object())->find("ok"));
  // The file shown is the first one written, which is the earliest slice and not the first in the
  // list.
  EXPECT_EQ(read_text(side / "reveal.log"), (dest / "kick (2).wav").string() + "\n");
#endif

  // An empty name.
  ASSERT_EQ(export_slices(file, export_options(dest, R"([[0.2,0.4,""]])"), &job), "job");
  ASSERT_EQ(state_of(job), "done");
  // A slice without a name still gets a file, under this fallback name.
  EXPECT_TRUE(fs::exists(dest / "Projet.wav"));
  EXPECT_EQ(changed(), 2);
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST_F(LoopsHeadless, ExportShapes) {
  const std::vector<float> src = noise(5, 0.5f);
  write_wav(media / "bruit.wav", src);
  std::vector<float> hit(2 * 3 * kRate, 0.0f);
  for (std::size_t i = 0; i < 2000; ++i)
    hit[2 * (kRate + i)] = hit[2 * (kRate + i) + 1] = 0.3f * std::exp(-static_cast<float>(i) / 300.0f);
  write_wav(media / "coup.wav", hit);
  const std::int64_t noisy = import(media / "bruit.wav");
  const std::int64_t impulse = import(media / "coup.wav");

  int n = 0;
  auto run = [&](std::int64_t file, const std::string& slices, const std::string& extra,
                 std::int64_t* job = nullptr) {
    // Every run has a fresh folder, so slices that share a name do not get numbered. The size
    // check below counts on the first run using "out1".
    const fs::path dest = side / ("out" + std::to_string(++n));
    fs::create_directories(dest);
    std::int64_t id = 0;
    EXPECT_EQ(export_slices(file, export_options(dest, slices, extra), &id), "job");
    if (job) *job = id;
    const JsonValue e = end_of(id);
    EXPECT_EQ(e.find("state")->as_string(), "done") << json_write(e);
    return dest;
  };

  // A plain loop: the source itself, within the dither of 16 bits.
  const Wav plain = read_wav(run(noisy, R"([[1.0,3.0,"plain"]])", "") / "plain.wav");
  // A header of 44 bytes and 88200 frames of 4 bytes: 44 + 352800.
  EXPECT_EQ(fs::file_size(side / "out1" / "plain.wav"), 352844u);
  ASSERT_EQ(plain.frames(), 2u * kRate);
  EXPECT_EQ(plain.format, 1u);
  // The slice starts at 1 s, which is sample 2 * kRate of the source. The expected value is the
  // rounded integer, for example 0.25 gives 8191.75 and so 8192, with two steps allowed either
  // way.
  for (std::size_t i = 0; i < plain.samples.size(); ++i)
    ASSERT_NEAR(plain.samples[i], std::round(src[2 * kRate + i] * 32767.0), 2.0) << "sample " << i;

  // Twice the tempo: half the frames.
  const Wav faster = read_wav(
      run(noisy, R"([[1.0,3.0,"x"]])", R"({"sourceBpm":100,"targetBpm":200,"format":"float32"})") / "x.wav");
  // Two seconds at 100 BPM last one second at 200, so 44100 frames, each of 8 bytes in 32 bit
  // stereo.
  EXPECT_EQ(faster.frames(), 44100u);
  EXPECT_EQ(faster.data_bytes, 44100u * 8);

  // 10 ms of tail blended into the start.
  const Wav blended =
      read_wav(run(noisy, R"([[1.0,3.0,"x"]])", R"({"fadeMs":10,"format":"float32"})") / "x.wav");
  ASSERT_EQ(blended.frames(), 2u * kRate);
  // The weight of the loop's own first frame in a fade of 441 frames, taken at the middle of the
  // frame. It is about 0.000003, so the loop opens almost entirely with the audio found at 3.0 s,
  // right after its end, and the jump back is not heard as a step.
  const double g0 = 0.5 - 0.5 * std::cos(0.5 * std::numbers::pi / 441.0);
  for (std::size_t c = 0; c < 2; ++c)
    EXPECT_NEAR(blended.samples[c], src[2 * 3 * kRate + c] * (1 - g0) + src[2 * kRate + c] * g0, 1e-6);
  // Frame 441 is the first one past the fade and must equal the source exactly.
  EXPECT_EQ(blended.samples[2 * 441], src[2 * (kRate + 441)]);

  // A one-shot starts on its attack; normalised, its peak is -0.3 dBFS.
  const Wav shot =
      read_wav(run(impulse, R"([[0.99,1.5,"coup"]])", R"({"kind":"shot","format":"float32"})") / "coup.wav");
  std::size_t first = 0;
  while (first < shot.samples.size() && shot.samples[first] == 0.0) ++first;
  // first counts samples, so half of it is a frame number; 2 ms is 88 frames. A file starting at
  // the slice's own start would have the hit 441 frames in.
  EXPECT_LT(first / 2, 2u * kRate / 1000);
  const Wav loud = read_wav(
      run(impulse, R"([[0.99,1.5,"coup"]])", R"({"kind":"shot","format":"float32","normalize":true})") /
      "coup.wav");
  double peak = 0;
  for (double x : loud.samples) peak = std::max(peak, std::fabs(x));
  // The hit peaks at about 0.3 in the source, so this also shows that quiet material is raised,
  // not only loud material lowered.
  EXPECT_NEAR(peak, 0.96605086, 1e-7);

  // A slice past the end is left out with a warning; alone, nothing is written at all.
  std::int64_t job = 0;
  // The source lasts 5 s, so the slice from 6 to 7 s lies wholly outside it.
  const fs::path mixed = run(noisy, R"([[6,7,"loin"],[1,2,"ici"]])", "", &job);
  EXPECT_EQ(names(mixed), (std::vector<std::string>{"ici.wav"}));
  const auto warned = log_of(job, "loops.outside");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].find("level")->as_string(), "warn");
  EXPECT_EQ(json_write(*warned[0].find("params")), R"({"name":"loin"})");
  const fs::path none = side / "none";
  fs::create_directories(none);
  // Started without the run helper, which expects the job to end as "done"; this one has to fail.
  ASSERT_EQ(export_slices(noisy, export_options(none, R"([[6,7,"loin"]])"), &job), "job");
  const JsonValue e = end_of(job);
  EXPECT_EQ(json_write(*e.find("error")), R"({"code":"loops.nothingWritten","params":{}})");
  EXPECT_TRUE(names(none).empty());
  EXPECT_EQ(app.close_and_wait(), 0);
}

// An export killed while it writes a slice leaves its part file in the user's folder; the next start
// removes it, and the job reads as interrupted. The program is killed as soon as the part file exists,
// long before two minutes of float audio are written and synced.
TEST_F(LoopsHeadless, WhatAKilledExportWasWritingGoesAtTheNextStart) {
  write_wav(media / "long.wav", noise(120, 0.2f), audio::ExportFormat::Pcm16);
  const std::int64_t file = import(media / "long.wav");
  const fs::path dest = side / "sortie";
  fs::create_directories(dest);
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // The watch is in place before the export starts, so the creation of the part file cannot be
  // missed.
  ASSERT_GE(::inotify_add_watch(watch, dest.c_str(), IN_CREATE), 0);
  // On a busy machine the export can end before the test sees its part file: the program is stopped as
  // soon as the file is seen, and an export found ended is made again.
  std::int64_t job = 0;
  std::string part;
  for (int attempt = 0; attempt < 5 && part.empty(); ++attempt) {
    ASSERT_EQ(
        export_slices(file, export_options(dest, R"([[0,120,"long"]])", R"({"format":"float32"})"), &job),
        "job");
    const std::string seen = testing::created_name(watch, ".part", 60s);
    ASSERT_FALSE(seen.empty()) << "no part file was created";
    // Stopped before looking at the folder: a frozen program can no longer finish and rename the
    // file between the check and the kill.
    ASSERT_EQ(::kill(app.pid(), SIGSTOP), 0);
    if (fs::exists(dest / seen)) {
      part = seen;
    } else {
      ASSERT_EQ(::kill(app.pid(), SIGCONT), 0);
      ASSERT_EQ(state_of(job), "done");
      // The finished file is removed so that the next attempt, and the final listing, start from
      // an empty folder.
      fs::remove(dest / "long.wav");
    }
  }
  ::close(watch);
  app.kill9();
  ASSERT_FALSE(part.empty()) << "every export ended before the program could be stopped";
  EXPECT_EQ(names(dest), std::vector<std::string>{part});

  // Started on the same home and the same device list, so it finds the first program's database
  // and its interrupted job.
  HeadlessClient again{{ZV_PROGRAM, app.home(), env_for(side)}};
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  // The folder must already be clean when the program says it is ready, without any command sent.
  EXPECT_TRUE(names(dest).empty()) << names(dest)[0];
  std::string state;
  const auto jobs = again.call("jobs_list", JsonValue::object());
  ASSERT_TRUE(jobs && jobs->find("ok"));
  for (const auto& j : jobs->find("ok")->as_array())
    if (num(*j.find("id")) == job) state = j.find("state")->as_string();
  EXPECT_EQ(state, "interrupted");
  EXPECT_EQ(again.close_and_wait(), 0);
}

// The destination renamed while a slice is being written into it (or its name then given to a link to
// another folder): the export fails, and nothing of the slice stays, neither where the folder went nor
// where the name now leads. The program is stopped while the part file is there and the folder moved.
TEST_F(LoopsHeadless, AFolderMovedUnderAnExportKeepsNothingOfIt) {
  write_wav(media / "long.wav", noise(120, 0.2f), audio::ExportFormat::Pcm16);
  const std::int64_t file = import(media / "long.wav");
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "its name then a link" : "renamed");
    // The two rounds use different names, so the second does not meet folders left by the first.
    const fs::path dest = side / (link ? "sortie lien" : "sortie");
    const fs::path moved = side / (link ? "déplacée lien" : "déplacée");
    const fs::path elsewhere = side / (link ? "ailleurs lien" : "ailleurs");
    fs::create_directories(elsewhere);
    bool stopped_at_part = false;
    std::int64_t job = 0;
    for (int attempt = 0; attempt < 5 && !stopped_at_part; ++attempt) {
      fs::create_directories(dest);
      // A new watch for each attempt: inotify follows the folder itself and not its name, and a
      // failed attempt removes the folder and makes another.
      const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, dest.c_str(), IN_CREATE), 0);
      ASSERT_EQ(
          export_slices(file, export_options(dest, R"([[0,120,"long"]])", R"({"format":"float32"})"), &job),
          "job");
      // Three outcomes: no value when no part file appeared, false when the export was over before
      // the program could be stopped, true when the folder was moved under it. Only false leads to
      // another attempt.
      const std::optional<bool> moved_under = testing::move_folder_at_creation(
          app.pid(), watch, ".part", dest, moved, link ? std::optional(elsewhere) : std::nullopt);
      ::close(watch);
      ASSERT_TRUE(moved_under) << "no part file was created";
      stopped_at_part = *moved_under;
      if (!stopped_at_part) {
        ASSERT_EQ(state_of(job), "done");  // ended before it could be stopped: once more
        fs::remove_all(dest);
      }
    }
    ASSERT_TRUE(stopped_at_part) << "every export ended before the program could be stopped";
    EXPECT_EQ(state_of(job), "failed");
    EXPECT_TRUE(names(moved).empty()) << names(moved)[0];
    EXPECT_TRUE(names(elsewhere).empty()) << names(elsewhere)[0];
    // Removes the link itself and leaves the folder it leads to.
    if (link) fs::remove(dest);
  }
}

TEST_F(LoopsHeadless, AnalysisRetryReadsItsStoredParameters) {
  write_wav(media / "long.wav", noise(90, 0.3f), audio::ExportFormat::Pcm16);
  const std::int64_t file = import(media / "long.wav");
  std::int64_t job = 0;
  ASSERT_EQ(analyze(file, &job), "job");
  // Paused and then cancelled to obtain a job that can be retried and has written no report, so
  // the report found later must come from the retry.
  ASSERT_TRUE(pause(job));
  ASSERT_TRUE(call("job_cancel", id_arg(job))->find("ok"));
  ASSERT_EQ(state_of(job), "cancelled");
  EXPECT_FALSE(fs::exists(loops_file(file, "json")));

  // A stem that is not a string means the file's own audio.
  set_stored_params(job, R"({"id":)" + std::to_string(file) + R"(,"stem":7})");
  auto retried = call("job_retry", id_arg(job));
  ASSERT_TRUE(retried && retried->find("ok")) << json_write(*retried);
  const std::int64_t again = num(*retried->find("ok"));
  ASSERT_EQ(state_of(again), "done");
  // The new job stores its parameters as they were understood: the 7 has become null.
  EXPECT_EQ(stored_params(again), R"({"id":)" + std::to_string(file) + R"(,"stem":null})");
  EXPECT_EQ(parse(read_text(loops_file(file, "json"))).find("source")->as_string(), "mix");

  // An id that is not a JSON integer cannot be rebuilt.
  set_stored_params(job, R"({"id":)" + std::to_string(file) + R"(.0,"stem":null})");
  EXPECT_EQ(json_write(*call("job_retry", id_arg(job))->find("err")),
            R"({"code":"jobs.notRetryable","params":{}})");
  EXPECT_EQ(app.close_and_wait(), 0);
}

}  // namespace
}  // namespace zv
