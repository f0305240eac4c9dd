// Batch conversion through the real program with Debian's ffmpeg: the request check, output names,
// covers, per-file failures, pause, cancel, the busy guard and the reveal of an output.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/src/convert/tests/headless_answer.h"
#include "app/src/shell/testing/headless_client.h"
#include "testing/file_written.h"
#include "testing/needs_test_hooks.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane/test_hooks.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zv::testing::answer;
using zv::testing::HeadlessClient;

bool have_ffmpeg() {
  return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
}

std::string sh_quote(const fs::path& p) {
  std::string out = "'";
  for (char c : p.native()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void run(const std::string& cmd) {
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// A second of sine in whatever format the name says, through Debian's ffmpeg.
void sine(const fs::path& out, double seconds = 1.0) {
  fs::create_directories(out.parent_path());
  run("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) + " -y " +
      sh_quote(out));
}

// An MP3 with an attached picture of the given image format ("png" or "gif").
void mp3_with_cover(const fs::path& out, const std::string& image) {
  const fs::path pic = out.parent_path() / ("cover." + image);
  fs::create_directories(out.parent_path());
  run("ffmpeg -v error -f lavfi -i color=red:s=16x16 -frames:v 1 -y " + sh_quote(pic));
  run("ffmpeg -v error -f lavfi -i sine=duration=1 -i " + sh_quote(pic) +
      " -map 0 -map 1 -c:a libmp3lame -c:v copy -disposition:v:0 attached_pic -y " + sh_quote(out));
}

std::string probe(const fs::path& file, const std::string& entries) {
  const fs::path out = file.parent_path() / ".probe.txt";
  const std::string cmd =
      "ffprobe -v error -show_entries " + entries + " -of csv=p=0 " + sh_quote(file) + " > " + sh_quote(out);
  if (std::system(cmd.c_str()) != 0) return "<ffprobe failed>";
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

JsonValue options(const std::string& codec) {
  return json_parse(R"({"codec":")" + codec +
                    R"(","bitrate":192,"sampleRate":null,"depth":"s16","channels":"keep","compression":5})")
      .value();
}

JsonValue request(const std::vector<fs::path>& files, JsonValue opts, std::optional<fs::path> dest = {}) {
  JsonValue list = JsonValue::array();
  for (const fs::path& f : files) list.push(JsonValue(f.string()));
  JsonValue r = JsonValue::object();
  r.set("files", std::move(list));
  r.set("options", std::move(opts));
  if (dest) r.set("dest", dest->string());
  JsonValue args = JsonValue::object();
  args.set("request", std::move(r));
  return args;
}

// The folder of Debian's ffmpeg only, so that nothing else of the machine's PATH plays a part.
std::string ffmpeg_bin() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    if (fs::is_regular_file(fs::path(dir) / "ffmpeg")) return dir;
  return "/usr/bin";
}

struct Batch {
  HeadlessClient& app;

  std::int64_t start(const JsonValue& args) {
    auto got = app.call("convert_start", args);
    const JsonValue* ok = got ? got->find("ok") : nullptr;
    EXPECT_TRUE(ok) << answer(got);
    return ok ? json_i64(*ok).value_or(-1) : -1;
  }
  // The job's last update once it has ended.
  JsonValue finished(std::int64_t id) {
    auto ev = app.wait_event("jobs:update", 120s, [id](const JsonValue& v) {
      const std::string s = v.find("state")->as_string();
      return json_i64(*v.find("id")).value_or(-2) == id && s != "queued" && s != "running" && s != "paused";
    });
    EXPECT_TRUE(ev) << "job " << id << " did not end";
    return ev ? *ev : JsonValue();
  }
  std::string state(std::int64_t id) {
    const JsonValue v = finished(id);
    return v.is_object() ? v.find("state")->as_string() : "<none>";
  }
  JsonValue items() {
    auto got = app.call("convert_view");
    return got && got->find("ok") ? *got->find("ok")->find("items") : JsonValue::array();
  }
  std::string log(std::int64_t id) {
    JsonValue args = JsonValue::object();
    args.set("id", id);
    return answer(app.call("job_log", args));
  }
  std::size_t job_count() {
    auto got = app.call("jobs_list");
    return got && got->find("ok") ? got->find("ok")->size() : 999;
  }
};

bool parts_left(const fs::path& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().native().ends_with(".zorvane-part")) return true;
  return false;
}

TEST(ConvertBatchHeadless, RefusalsQueueNothing) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs Debian's ffmpeg";
  {
    // Without ffmpeg the missing program is the answer, before the empty list.
    HeadlessClient app({ZV_PROGRAM, {}, {{"PATH", "/nonexistent"}}});
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    EXPECT_EQ(answer(app.call("convert_start", request({}, options("mp3")))),
              R"(err {"code":"convert.ffmpegMissing","params":{}})");
    EXPECT_EQ(app.close_and_wait(), 0);
  }
  HeadlessClient app({ZV_PROGRAM, {}, {{"PATH", ffmpeg_bin()}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path song = app.home() / "chanson.wav";
  sine(song);
  std::vector<fs::path> many(1001, song);
  auto with = [](JsonValue o, const char* key, JsonValue v) {
    o.set(key, std::move(v));
    return o;
  };
  const std::string folder = app.home().string();
  struct Case {
    JsonValue args;
    std::string expected;
  } cases[] = {
      {request({}, options("mp3")), R"({"code":"convert.noFiles","params":{}})"},
      {request(many, options("mp3")), R"({"code":"convert.tooMany","params":{"max":"1000"}})"},
      {request({song, "rel/chanson.wav"}, options("mp3")),
       R"({"code":"convert.sourceMissing","params":{"path":"rel/chanson.wav"}})"},
      {request({app.home()}, options("mp3")),
       R"({"code":"convert.sourceMissing","params":{"path":")" + folder + "\"}}"},
      {request({song}, options("mp3"), fs::path("Exports")),
       R"({"code":"settings.invalidDir","params":{"path":"Exports"}})"},
      {request({song}, options("mp3"), song),
       R"({"code":"settings.invalidDir","params":{"path":")" + song.string() + "\"}}"},
      {request({song}, with(options("mp3"), "bitrate", 288)),
       R"({"code":"convert.invalidOptions","params":{"detail":"bitrate"}})"},
      {request({song}, with(options("mp3"), "sampleRate", 88200)),
       R"({"code":"convert.invalidOptions","params":{"detail":"sampleRate"}})"},
      {request({song}, with(options("flac"), "depth", "f32")),
       R"({"code":"convert.invalidOptions","params":{"detail":"depth"}})"},
      {request({song}, with(options("aac"), "sampleRate", 176400)),
       R"({"code":"convert.invalidOptions","params":{"detail":"sampleRate"}})"},
      {request({song}, with(options("wav"), "compression", 9)),
       R"({"code":"convert.invalidOptions","params":{"detail":"compression"}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(app.call("convert_start", c.args)), "err " + c.expected);
  Batch b{app};
  EXPECT_EQ(b.job_count(), 0u);

  // The exports folder of the settings, by its exact text, is made for the batch; another missing
  // folder is not.
  auto settings = app.call("settings_get");
  ASSERT_TRUE(settings && settings->find("ok")) << answer(settings);
  const fs::path exports = settings->find("ok")->find("exportsDir")->as_string();
  EXPECT_EQ(answer(app.call("convert_start", request({song}, options("wav"), exports.string() + "/"))),
            R"(err {"code":"settings.invalidDir","params":{"path":")" + exports.string() + "/\"}}");
  EXPECT_FALSE(fs::exists(exports));
  const std::int64_t id = b.start(request({song}, options("wav"), exports));
  EXPECT_EQ(b.state(id), "done");
  EXPECT_TRUE(fs::is_regular_file(exports / "chanson.wav"));
  EXPECT_EQ(app.close_and_wait(), 0);
}

// Links planted at the names a conversion used to write through ("<output>.zorvane-part") and at its
// output's name: the file they point to is never written, the conversion still ends with its output,
// and no part file stays.
TEST(ConvertBatchHeadless, APlantedLinkIsNeverWrittenThrough) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs Debian's ffmpeg";
  HeadlessClient app({ZV_PROGRAM, {}, {{"PATH", ffmpeg_bin()}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path song = app.home() / "src" / "chanson.wav";
  sine(song);
  const fs::path victim = app.home() / ".bashrc";
  std::ofstream(victim) << "export PS1=moi\n";
  const fs::path dest = app.home() / "out";
  fs::create_directories(dest);
  for (const char* name : {"chanson.mp3.zorvane-part", "chanson (2).mp3.zorvane-part", "chanson.mp3"})
    fs::create_symlink(victim, dest / name);

  Batch b{app};
  const std::int64_t id = b.start(request({song, song}, options("mp3"), dest));
  EXPECT_EQ(b.state(id), "done") << b.log(id);
  std::ifstream kept(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "export PS1=moi\n");
  for (const char* name : {"chanson (2).mp3", "chanson (3).mp3"}) {
    EXPECT_FALSE(fs::is_symlink(dest / name)) << name;
    EXPECT_EQ(probe(dest / name, "stream=codec_name"), "mp3\n") << name;
  }
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dest, ec)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".zorvane-part")) {
      EXPECT_TRUE(fs::is_symlink(e.symlink_status())) << name;
    }
  }
  EXPECT_EQ(app.close_and_wait(), 0);
}

// A FLAC of silence: small, and it takes ffmpeg a while to encode.
void silent_flac(const fs::path& song, int seconds) {
  fs::create_directories(song.parent_path());
  run("ffmpeg -v error -f lavfi -i anullsrc=r=48000:cl=stereo -t " + std::to_string(seconds) +
      " -c:a flac -y " + sh_quote(song));
}

// The ids of the running processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // "pid (comm) state ppid ...": the name may hold spaces, the last ")" ends it.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// A conversion killed while ffmpeg writes its part file (the program and ffmpeg with it, as a crash of
// the session would): the next start removes the part and the job reads as interrupted.
TEST(ConvertBatchHeadless, WhatAKilledConversionWasWritingGoesAtTheNextStart) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs Debian's ffmpeg";
  HeadlessClient app({ZV_PROGRAM, {}, {{"PATH", ffmpeg_bin()}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  // An hour of silence: it takes ffmpeg long enough to encode.
  const fs::path song = app.home() / "src" / "long.flac";
  silent_flac(song, 3600);
  const fs::path dest = app.home() / "out";
  fs::create_directories(dest);
  Batch b{app};
  const std::int64_t id = b.start(request({song}, options("mp3"), dest));
  ASSERT_TRUE(testing::file_written_within(dest, ".zorvane-part")) << b.log(id);
  // The program first: seeing ffmpeg die, it would end the job itself and remove the part.
  const std::vector<pid_t> ffmpeg = children_of(app.pid());
  app.kill9();
  for (const pid_t child : ffmpeg) ::kill(child, SIGKILL);

  HeadlessClient again({ZV_PROGRAM, app.home(), {{"PATH", ffmpeg_bin()}}});
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  EXPECT_FALSE(parts_left(dest));
  EXPECT_TRUE(fs::is_empty(dest));
  std::string state;
  auto jobs = again.call("jobs_list");
  ASSERT_TRUE(jobs && jobs->find("ok")) << answer(jobs);
  for (const auto& j : jobs->find("ok")->as_array())
    if (json_i64(*j.find("id")).value_or(-1) == id) state = j.find("state")->as_string();
  EXPECT_EQ(state, "interrupted");
  EXPECT_EQ(again.close_and_wait(), 0);
}

// The output folder renamed while ffmpeg writes into it (or its name then given to a link to another
// folder): the file fails, naming the output and the folder asked for as a full disk's failure does, and
// nothing of it stays, neither where the folder went nor where the name now leads.
TEST(ConvertBatchHeadless, AFolderMovedUnderAConversionKeepsNothingOfIt) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs Debian's ffmpeg";
  HeadlessClient app({ZV_PROGRAM, {}, {{"PATH", ffmpeg_bin()}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path song = app.home() / "src" / "long.flac";
  silent_flac(song, 900);
  Batch b{app};
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "its name then a link" : "renamed");
    const std::string tag = link ? "link" : "renamed";
    const fs::path dest = app.home() / ("out " + tag);
    const fs::path moved = app.home() / ("moved " + tag);
    const fs::path elsewhere = app.home() / ("elsewhere " + tag);
    fs::create_directories(dest);
    fs::create_directories(elsewhere);
    const std::int64_t id = b.start(request({song}, options("mp3"), dest));
    ASSERT_TRUE(testing::file_written_within(dest, ".zorvane-part")) << b.log(id);
    fs::rename(dest, moved);
    if (link) fs::create_directory_symlink(elsewhere, dest);
    EXPECT_EQ(b.state(id), "failed") << b.log(id);
    const JsonValue items = b.items();
    ASSERT_EQ(items.size(), 1u);
    const JsonValue* error = items.as_array()[0].find("error");
    EXPECT_EQ(error ? json_write(*error) : "<none>",
              R"({"code":"export.writeFailed","params":{"detail":"« long.mp3 » dans le dossier )" +
                  dest.string() + R"j( : No such file or directory (os error 2)"}})j");
    EXPECT_TRUE(fs::is_empty(moved));
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(ConvertBatchHeadless, OutputsTakeFreeNamesAndCoversFollowTheFormat) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs Debian's ffmpeg";
  const std::string reveal_log =
      (fs::temp_directory_path() / ("zv-reveal-" + std::to_string(::getpid()))).string();
  fs::remove(reveal_log);
  HeadlessClient app({ZV_PROGRAM, {}, {{"PATH", ffmpeg_bin()}, {"ZORVANE_TEST_REVEAL_LOG", reveal_log}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  Batch b{app};

  // Beside its source, never over it: "a (2).wav", then "a (3).wav".
  const fs::path a = app.home() / "src" / "a.wav";
  sine(a);
  for (const char* expected : {"a (2).wav", "a (3).wav"}) {
    const std::int64_t id = b.start(request({a}, options("wav")));
    EXPECT_EQ(b.state(id), "done") << b.log(id);
    const fs::path out = a.parent_path() / expected;
    EXPECT_TRUE(fs::is_regular_file(out)) << expected;
    EXPECT_EQ(json_write(b.items()), R"([{"source":")" + a.string() + R"(","output":")" + out.string() +
                                         R"(","state":"done","error":null}])");
    const std::string log = b.log(id);
    EXPECT_NE(
        log.find(R"("code":"convert.fileDone","params":{"name":"a.wav","path":")" + out.string() + "\"}"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(R"("code":"convert.done","params":{"count":"1"})"), std::string::npos) << log;
  }

#ifdef ZORVANE_TEST_HOOKS
  // The reveal takes only an output of the current batch that still exists.
  JsonValue args = JsonValue::object();
  args.set("path", (a.parent_path() / "a (3).wav").string());
  EXPECT_EQ(answer(app.call("convert_reveal", args)), "null");
  std::ifstream logged(reveal_log);
  std::string line;
  std::getline(logged, line);
  EXPECT_EQ(line, (a.parent_path() / "a (3).wav").string());
  args.set("path", a.string());
  EXPECT_EQ(answer(app.call("convert_reveal", args)), R"(err {"code":"convert.outputMissing","params":{}})");
  fs::remove(reveal_log);
#endif

  // Two sources of one stem in one folder; the options reach ffmpeg.
  const fs::path x = app.home() / "x" / "a.flac";
  const fs::path y = app.home() / "y" / "a.wav";
  sine(x);
  sine(y);
  const fs::path dest = app.home() / "out";
  fs::create_directories(dest);
  JsonValue mono = options("mp3");
  mono.set("sampleRate", 44100).set("channels", "mono");
  std::int64_t id = b.start(request({x, y}, mono, dest));
  EXPECT_EQ(b.state(id), "done") << b.log(id);
  for (const char* name : {"a.mp3", "a (2).mp3"})
    EXPECT_EQ(probe(dest / name, "stream=codec_name,channels,sample_rate"), "mp3,44100,1\n") << name;

  // A PNG picture goes into FLAC; a GIF one cannot, so that file is converted again without it.
  const fs::path png = app.home() / "covers" / "png.mp3";
  const fs::path gif = app.home() / "covers" / "gif.mp3";
  mp3_with_cover(png, "png");
  mp3_with_cover(gif, "gif");
  id = b.start(request({gif, png}, options("flac"), dest));
  EXPECT_EQ(b.state(id), "done") << b.log(id);
  EXPECT_EQ(probe(dest / "png.flac", "stream=codec_name"), "flac\npng\n");
  EXPECT_EQ(probe(dest / "gif.flac", "stream=codec_name"), "flac\n");
  const std::string log = b.log(id);
  EXPECT_NE(log.find(R"("code":"convert.coverDropped","params":{"name":")" + gif.string() + "\"}"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(R"("name":")" + png.string()), std::string::npos) << "the PNG's cover was kept: " << log;
  EXPECT_FALSE(parts_left(app.home()));
  EXPECT_EQ(app.close_and_wait(), 0);
}

// An exports folder on a NAS (NFS, SMB, FUSE): without the no-replace rename, and without hard links
// either, each output still takes a free name and never the place of what has one.
TEST(ConvertBatchHeadless, OutputsTakeFreeNamesWithoutTheNoReplaceRename) {
  ZV_NEEDS_TEST_HOOKS("ZORVANE_TEST_NO_RENAME_FLAGS, a file system without renameat2's flags");
  if (!have_ffmpeg()) GTEST_SKIP() << "needs Debian's ffmpeg";
  for (const char* missing : {"1", "nolinks"}) {
    SCOPED_TRACE(missing);
    HeadlessClient app({ZV_PROGRAM, {}, {{"PATH", ffmpeg_bin()}, {"ZORVANE_TEST_NO_RENAME_FLAGS", missing}}});
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    const fs::path song = app.home() / "src" / "a.flac";
    sine(song);
    const fs::path dest = app.home() / "nas";
    fs::create_directories(dest);
    std::ofstream(dest / "a.wav") << "mine";
    Batch b{app};
    const std::int64_t id = b.start(request({song, song}, options("wav"), dest));
    EXPECT_EQ(b.state(id), "done") << b.log(id);
    std::ifstream kept(dest / "a.wav");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
    for (const char* name : {"a (2).wav", "a (3).wav"})
      EXPECT_EQ(probe(dest / name, "stream=codec_name"), "pcm_s16le\n") << name;
    EXPECT_FALSE(parts_left(app.home()));
    EXPECT_EQ(app.close_and_wait(), 0);
  }
}

// A destination whose disk is full: each file fails saying so, with its name and folder, as a render's
// write does; no second run without the cover (which this source does not even have, and which would not
// have made the file fit), and nothing is left there. Debian's ffmpeg ends with 0 when only the MP3's
// trailer could not be written: that file is no more done than the FLAC whose packets were refused.
TEST(ConvertBatchHeadless, EachFileOfAConversionToAFullDiskSaysSo) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs Debian's ffmpeg";
  if (!testing::small_disk_available()) GTEST_SKIP() << "needs user namespaces, for a small tmpfs";
  testing::TempDir outside;
  const fs::path dest = outside / "plein";
  fs::create_directories(dest);
  HeadlessClient app({.program = ZV_PROGRAM,
                      .env = {{"PATH", ffmpeg_bin()}},
                      .small_disk = testing::SmallDisk{dest, 100 * 1024}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  // Ten seconds of noise: no codec makes it much smaller than the disk.
  const fs::path noise = app.home() / "src" / "bruit.wav";
  fs::create_directories(noise.parent_path());
  run("ffmpeg -v error -f lavfi -i anoisesrc=d=10:c=white:r=44100 -ac 2 -y " + sh_quote(noise));
  Batch b{app};
  for (const char* codec : {"flac", "mp3"}) {
    SCOPED_TRACE(codec);
    const std::int64_t id = b.start(request({noise}, options(codec), dest));
    EXPECT_EQ(b.state(id), "failed") << b.log(id);
    const JsonValue items = b.items();
    ASSERT_EQ(items.size(), 1u);
    const JsonValue* error = items.as_array()[0].find("error");
    EXPECT_EQ(error ? json_write(*error) : "<none>",
              R"({"code":"export.writeFailed","params":{"detail":"« bruit.)" + std::string(codec) +
                  " » dans le dossier " + dest.string() + R"j( : No space left on device (os error 28)"}})j");
    EXPECT_EQ(b.log(id).find("convert.coverDropped"), std::string::npos) << b.log(id);
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(app.seen(dest), ec)) << ec.message();
  }
  EXPECT_EQ(app.close_and_wait(), 0);
}

// On a share without the no-replace rename or hard links, the output's name is claimed by an empty file
// before the part is moved over it. The program killed in between: after the next start, nothing of the
// conversion is left under its final name (nor a part), and the musician's own empty file beside it stays.
TEST(ConvertBatchHeadless, AConversionKilledBetweenItsClaimAndItsMoveLeavesNoEmptyOutput) {
  ZV_NEEDS_TEST_HOOKS("ZORVANE_TEST_NO_RENAME_FLAGS and ZORVANE_TEST_CLAIM_HOLD_MS");
  if (!have_ffmpeg()) GTEST_SKIP() << "needs Debian's ffmpeg";
  HeadlessClient app({ZV_PROGRAM,
                      {},
                      {{"PATH", ffmpeg_bin()},
                       {"ZORVANE_TEST_NO_RENAME_FLAGS", "nolinks"},
                       {"ZORVANE_TEST_CLAIM_HOLD_MS", "60000"}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path song = app.home() / "src" / "song.wav";
  sine(song);
  const fs::path dest = app.home() / "nas";
  fs::create_directories(dest);
  std::ofstream(dest / "song.mp3").close();  // the musician's, empty
  Batch b{app};
  const std::int64_t id = b.start(request({song}, options("flac"), dest));
  ASSERT_GT(id, 0);
  const fs::path claim = dest / "song.flac";
  for (int i = 0; i < 6000 && !fs::exists(claim); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(claim)) << b.log(id);
  EXPECT_EQ(fs::file_size(claim), 0u);
  app.kill9();

  HeadlessClient again({ZV_PROGRAM, app.home(), {{"PATH", ffmpeg_bin()}}});
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dest)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"song.mp3"});
  // The name is free again: the retried conversion takes it.
  JsonValue args = JsonValue::object();
  args.set("id", id);
  auto retried = again.call("job_retry", args);
  ASSERT_TRUE(retried && retried->find("ok")) << answer(retried);
  Batch b2{again};
  EXPECT_EQ(b2.state(json_i64(*retried->find("ok")).value_or(-1)), "done");
  EXPECT_EQ(probe(claim, "stream=codec_name"), "flac\n");
  EXPECT_EQ(again.close_and_wait(), 0);
}

TEST(ConvertBatchHeadless, PausedBatchHoldsOthersBackAndAFileGoneMeanwhileFailsAlone) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs Debian's ffmpeg";
  HeadlessClient app({ZV_PROGRAM, {}, {{"PATH", ffmpeg_bin()}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  Batch b{app};
  const fs::path one = app.home() / "src" / "un.wav";
  const fs::path two = app.home() / "src" / "deux.wav";
  sine(one, 3.0);
  sine(two);
  const std::int64_t id = b.start(request({one, two}, options("mp3")));
  JsonValue job = JsonValue::object();
  job.set("id", id);
  EXPECT_EQ(answer(app.call("job_pause", job)), "null");

  // While the batch is unfinished, nothing else of the conversion page may start.
  const std::string busy = R"(err {"code":"convert.busy","params":{}})";
  EXPECT_EQ(answer(app.call("convert_start", request({two}, options("mp3")))), busy);
  EXPECT_EQ(answer(app.call("convert_ffmpeg_install")), busy);
  EXPECT_EQ(answer(app.call("convert_ffmpeg_remove")), busy);

  // The pause holds before the second file whatever the first was doing: remove that file, then resume.
  fs::remove(two);
  EXPECT_EQ(answer(app.call("job_resume", job)), "null");
  const JsonValue end = b.finished(id);
  EXPECT_EQ(json_write(*end.find("error")),
            R"({"code":"convert.someFailed","params":{"count":"1","total":"2"}})");
  const JsonValue items = b.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items.as_array()[0].find("state")->as_string(), "done");
  EXPECT_EQ(
      json_write(items.as_array()[1]),
      R"({"source":")" + two.string() +
          R"(","output":null,"state":"failed","error":{"code":"convert.sourceMissing","params":{"path":")" +
          two.string() + R"("}}})");
  const std::string log = b.log(id);
  EXPECT_NE(log.find(R"("code":"convert.fileFailed","params":{"name":"deux.wav"})"), std::string::npos)
      << log;
  EXPECT_FALSE(parts_left(app.home()));

  // A retry is held back by an unfinished batch like the command is, then checks the request again.
  sine(two);
  // Long enough (the same file many times) that it cannot end before the pause reaches it.
  const std::int64_t other = b.start(request(std::vector<fs::path>(200, one), options("wav")));
  JsonValue paused = JsonValue::object();
  paused.set("id", other);
  EXPECT_EQ(answer(app.call("job_pause", paused)), "null");
  EXPECT_EQ(answer(app.call("job_retry", job)), busy);
  EXPECT_EQ(answer(app.call("job_cancel", paused)), "null");
  EXPECT_EQ(b.state(other), "cancelled");
  fs::remove(one);
  EXPECT_EQ(answer(app.call("job_retry", job)), R"(err {"code":"jobs.notRetryable","params":{}})");
  sine(one);
  auto retried = app.call("job_retry", job);
  ASSERT_TRUE(retried && retried->find("ok")) << answer(retried);
  EXPECT_EQ(b.state(json_i64(*retried->find("ok")).value_or(-1)), "done");
  EXPECT_EQ(app.close_and_wait(), 0);
}

// Whether a process whose command line mentions `marker` is alive.
bool process_with(const std::string& marker) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmd.find(marker) != std::string::npos) found = true;
  }
  ::closedir(proc);
  return found;
}

TEST(ConvertBatchHeadless, CancelDuringTheSecondFileSkipsTheRestAndLeavesNothingRunning) {
  if (!have_ffmpeg()) GTEST_SKIP() << "needs Debian's ffmpeg";
  // Debian's ffmpeg behind a script that stalls on the file named "lent", so that the cancel finds it
  // running.
  char tmpl[] = "/tmp/zv-convert-cancel-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "ffmpeg");
    script << "#!/bin/sh\ncase \"$*\" in *lent*) sleep 60 ;; esac\nexec " << ffmpeg_bin()
           << "/ffmpeg \"$@\"\n";
  }
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);

  HeadlessClient app({ZV_PROGRAM, {}, {{"PATH", bin.string() + ":/bin"}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  Batch b{app};
  const fs::path src = root / "src";
  std::vector<fs::path> files = {src / "un.wav", src / "lent.wav", src / "trois.wav"};
  for (const fs::path& f : files) sine(f);
  const std::int64_t id = b.start(request(files, options("mp3")));
  bool second_running = false;
  for (int i = 0; i < 600 && !second_running; ++i) {
    const JsonValue items = b.items();
    second_running = items.size() == 3 && items.as_array()[1].find("state")->as_string() == "running";
    if (!second_running) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(second_running) << json_write(b.items());
  JsonValue job = JsonValue::object();
  job.set("id", id);
  EXPECT_EQ(answer(app.call("job_cancel", job)), "null");
  EXPECT_EQ(b.state(id), "cancelled");
  std::string states;
  const JsonValue items = b.items();
  for (const JsonValue& item : items.as_array()) states += item.find("state")->as_string() + " ";
  EXPECT_EQ(states, "done skipped skipped ");
  EXPECT_FALSE(parts_left(src));
  for (int i = 0; i < 100 && process_with(src.string() + "/lent.wav"); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(process_with(src.string() + "/lent.wav")) << "ffmpeg outlived the cancel";
  EXPECT_EQ(app.close_and_wait(), 0);
  fs::remove_all(root);
}

}  // namespace
}  // namespace zv
