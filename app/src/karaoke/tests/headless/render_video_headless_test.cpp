// Karaoke video renders through the real program, with Debian's ffmpeg installed as the program's own:
// the request's refusals, a render checked with ffprobe (streams, size, duration, the mixed sound, the
// lyrics and the logo in the picture), the files around it, a failed render that keeps the old video,
// the missing program and encoder with a retry, and the reveal of the last video.
#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>
#include <cmath>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/src/convert/tests/headless_answer.h"
#include "app/src/shell/testing/headless_client.h"
#include "testing/file_written.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zv::testing::answer;
using zv::testing::HeadlessClient;

std::string sh_quote(const fs::path& p) {
  std::string out = "'";
  for (char c : p.native()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void run(const std::string& cmd) {
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string system_ffmpeg() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    if (fs::is_regular_file(fs::path(dir) / "ffmpeg")) return (fs::path(dir) / "ffmpeg").string();
  return {};
}

// Debian's ffmpeg as the installed one: the program linked in with its record.
void install_ffmpeg(const fs::path& data) {
  const fs::path dir = data / "ffmpeg";
  fs::create_directories(dir);
  fs::remove(dir / "ffmpeg");
  fs::create_symlink(system_ffmpeg(), dir / "ffmpeg");
  std::ofstream(dir / "ffmpeg.json") << R"({"version":"7.1","installedAt":1,"sizeBytes":1})";
}

// An installed "ffmpeg" that lists encoders, none of them H.264 (one only named in a description).
void install_ffmpeg_without_h264(const fs::path& data) {
  const fs::path dir = data / "ffmpeg";
  fs::create_directories(dir);
  fs::remove(dir / "ffmpeg");
  std::ofstream(dir / "ffmpeg") << "#!/bin/sh\nprintf 'Encoders:\\n V..... = Video\\n ------\\n"
                                   " V....D mpeg4                MPEG-4 part 2 (no libx264 here)\\n"
                                   " A....D aac                  AAC\\n'\nexit 1\n";
  fs::permissions(dir / "ffmpeg", fs::perms::owner_all);
  std::ofstream(dir / "ffmpeg.json") << R"({"version":"7.1","installedAt":1,"sizeBytes":1})";
}

std::string ffprobe(const fs::path& file, const std::string& entries, const std::string& select = "") {
  const fs::path out = file.parent_path() / ".probe.txt";
  const std::string cmd = "ffprobe -v error " + select + " -show_entries " + entries + " -of csv=p=0 " +
                          sh_quote(file) + " > " + sh_quote(out);
  if (std::system(cmd.c_str()) != 0) return "<ffprobe failed>";
  std::string s = read_file(out);
  fs::remove(out);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

double duration_of(const fs::path& file) {
  return std::atof(ffprobe(file, "format=duration").c_str());
}

// The amplitude of one frequency in a mono float signal: Hann-windowed blocks of 46 ms, short enough for
// the phase jumps of a tempo change to stay between blocks, their powers averaged.
double amplitude_at(const std::vector<float>& x, double hz, double rate) {
  constexpr std::size_t n = 2048;
  double window_sum = 0, power = 0;
  for (std::size_t i = 0; i < n; ++i) window_sum += 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
  std::size_t blocks = 0;
  for (std::size_t at = 0; at + n <= x.size(); at += n, ++blocks) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = x[at + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / n));
      re += v * std::cos(2 * M_PI * hz * i / rate);
      im -= v * std::sin(2 * M_PI * hz * i / rate);
    }
    const double a = 2 * std::hypot(re, im) / window_sum;
    power += a * a;
  }
  return blocks ? std::sqrt(power / blocks) : 0.0;
}

// One second of the video's sound from 0.5 s on, its left channel.
std::vector<float> sound_of(const fs::path& video) {
  const fs::path raw = video.parent_path() / ".sound.f32";
  run("ffmpeg -v error -ss 0.5 -t 1 -i " + sh_quote(video) + " -af 'pan=mono|c0=c0' -ar 44100 -f f32le -y " +
      sh_quote(raw));
  const std::string bytes = read_file(raw);
  fs::remove(raw);
  std::vector<float> x(bytes.size() / 4);
  std::memcpy(x.data(), bytes.data(), x.size() * 4);
  return x;
}

struct Rgb {
  int r, g, b;
};

// One frame at `t` seconds as RGB bytes.
std::string frame_of(const fs::path& video, double t) {
  const fs::path raw = video.parent_path() / ".frame.rgb";
  run("ffmpeg -v error -ss " + std::to_string(t) + " -i " + sh_quote(video) +
      " -frames:v 1 -f rawvideo -pix_fmt rgb24 -y " + sh_quote(raw));
  std::string f = read_file(raw);
  fs::remove(raw);
  return f;
}

Rgb pixel(const std::string& frame, int width, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  if (at + 2 >= frame.size()) return {-1, -1, -1};
  const auto u = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(frame[i])); };
  return {u(at), u(at + 1), u(at + 2)};
}

// A red box over the top-left corner, in the script the front end would send.
const std::string kBoxAss =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
    "Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,DejaVu "
    "Sans,40,&H000000FF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,7,0,0,0,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.00,0:00:10.00,Default,,0,0,0,,{\\pos(0,0)\\p1}m 0 0 l 200 0 200 100 0 100{\\p0}\n";

// The same script without its events: nothing is drawn.
const std::string kNoEventsAss = kBoxAss.substr(0, kBoxAss.find("Dialogue:"));

class KaraokeRender : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system_ffmpeg().empty() ||
        std::system("command -v ffprobe >/dev/null && command -v sox >/dev/null") != 0)
      GTEST_SKIP() << "needs Debian's ffmpeg, ffprobe and sox";
  }

  // The program with nothing on its PATH, so that only an installed ffmpeg serves.
  std::unique_ptr<HeadlessClient> start(const fs::path& home = {},
                                        std::optional<testing::SmallDisk> small_disk = {}) {
    auto app = std::make_unique<HeadlessClient>(HeadlessClient::Options{
        .program = ZV_PROGRAM,
        .home = home,
        .env = {{"PATH", "/nonexistent"}, {"ZORVANE_TEST_REVEAL_LOG", reveal_log_.string()}},
        .small_disk = std::move(small_disk)});
    EXPECT_TRUE(app->wait_ready()) << app->stderr_text();
    return app;
  }

  // A library song (its own content does not matter: the render uses its karaoke folder).
  void import_song(HeadlessClient& app, double hz = 440) {
    const fs::path song = app.home() / ("song-" + std::to_string(static_cast<int>(hz)) + ".wav");
    run("sox -n -r 44100 -c 2 -b 16 " + sh_quote(song) + " synth 0.5 sine " + std::to_string(hz));
    JsonValue args = JsonValue::object();
    args.set("paths", JsonValue::Array{JsonValue(song.string())});
    auto job = app.call("library_import", args);
    ASSERT_TRUE(job && job->find("ok")) << answer(job);
    ASSERT_EQ(finished(app, json_i64(*job->find("ok")).value_or(-1)).find("state")->as_string(), "done");
    auto list = app.call("library_list");
    ASSERT_TRUE(list && list->find("ok")) << answer(list);
    for (const JsonValue& f : list->find("ok")->as_array()) {
      if (f.find("path")->as_string() != song.string()) continue;
      file_id_ = json_i64(*f.find("id")).value_or(-1);
      sha256_ = f.find("sha256")->as_string();
    }
    ASSERT_EQ(sha256_.size(), 64u) << answer(list);
  }

  fs::path karaoke_folder(const HeadlessClient& app) const {
    return app.data_root() / "ai-karaoke" / sha256_.substr(0, 16);
  }

  // A prepared folder: 3 s of a 100 Hz instrumental and of 660 Hz vocals, both at half scale.
  void prepare(const HeadlessClient& app) {
    const fs::path dir = karaoke_folder(app);
    fs::create_directories(dir);
    run("sox -n -r 44100 -c 2 -b 16 " + sh_quote(dir / "instrumental.wav") + " synth 3 sine 100 vol 0.5");
    run("sox -n -r 44100 -c 2 -b 16 " + sh_quote(dir / "vocals.wav") + " synth 3 sine 660 vol 0.5");
    ASSERT_EQ(fs::file_size(dir / "instrumental.wav"), 44u + 3 * 44100 * 4);
    std::ofstream(dir / "analysis.json") << R"({"sourceSha256":")" << sha256_
                                         << R"(","model":"whisper-small","language":null,"words":[],)"
                                            R"("durationS":3.0,"device":"cpu","createdAt":1})";
  }

  JsonValue request(const fs::path& out, double tempo, double vocals,
                    const std::string& ass = kNoEventsAss) const {
    JsonValue r = JsonValue::object();
    r.set("ass", ass);
    r.set("out", out.string());
    r.set("width", 640);
    r.set("height", 360);
    r.set("c0", "#000080");
    r.set("c1", "#004000");
    r.set("tempo", tempo);
    r.set("vocals", vocals);
    return r;
  }

  std::optional<JsonValue> render(HeadlessClient& app, JsonValue req) {
    JsonValue args = JsonValue::object();
    args.set("fileId", file_id_);
    args.set("request", std::move(req));
    return app.call("karaoke_render", args);
  }

  // The job's last update once it has ended.
  static JsonValue finished(HeadlessClient& app, std::int64_t id) {
    auto ev = app.wait_event("jobs:update", 120s, [id](const JsonValue& v) {
      const std::string s = v.find("state")->as_string();
      return json_i64(*v.find("id")).value_or(-2) == id && s != "queued" && s != "running" && s != "paused";
    });
    EXPECT_TRUE(ev) << "job " << id << " did not end";
    return ev ? *ev : json_parse(R"({"state":"<none>"})").value();
  }

  // Renders and answers the ended job's update.
  JsonValue render_and_wait(HeadlessClient& app, JsonValue req, std::int64_t* id_out = nullptr) {
    auto got = render(app, std::move(req));
    const JsonValue* ok = got ? got->find("ok") : nullptr;
    EXPECT_TRUE(ok) << answer(got);
    if (!ok) return json_parse(R"({"state":"<none>"})").value();
    const std::int64_t id = json_i64(*ok).value_or(-1);
    if (id_out) *id_out = id;
    return finished(app, id);
  }

  static std::string error_of(const JsonValue& update) {
    const JsonValue* e = update.find("error");
    return e ? json_write(*e) : "<none>";
  }

  // Names in the folder that a render may have left: run folders and temporary outputs.
  static std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string n = e.path().filename().string();
      if (n.starts_with("render-") || n.ends_with(".part")) names.push_back(n);
    }
    return names;
  }

  fs::path reveal_log_ =
      fs::temp_directory_path() / ("zv-karaoke-reveal-" + std::to_string(::getpid()) + ".log");
  std::int64_t file_id_ = -1;
  std::string sha256_;
};

TEST_F(KaraokeRender, RefusalsComeBeforeAnyJob) {
  auto app = start();
  import_song(*app);
  const fs::path out = app->home() / "v.mp4";
  struct Case {
    const char* name;
    const char* member;
    JsonValue value;
    const char* detail;
  } cases[] = {
      {"c0 of five digits", "c0", "#12345", "couleur"},
      {"c1 beyond f", "c1", "#12345G", "couleur"},
      {"width 319", "width", 319, "taille"},
      {"width 1281", "width", 1281, "taille"},
      {"width 3842", "width", 3842, "taille"},
      {"height 1081", "height", 1081, "taille"},
      {"tempo 2.01", "tempo", 2.01, "tempo"},
      {"tempo 0.49", "tempo", 0.49, "tempo"},
      {"vocals 1.2", "vocals", 1.2, "tempo"},
      {"mkv", "out", (app->home() / "v.mkv").string(), "mp4"},
      {"no extension", "out", (app->home() / "v").string(), "mp4"},
      {"relative", "out", "v.mp4", "chemin"},
      {"missing folder", "out", (app->home() / "missing" / "v.mp4").string(), "chemin"},
  };
  for (const auto& c : cases) {
    JsonValue r = request(out, 1.0, 0.0);
    r.set(c.member, c.value);
    EXPECT_EQ(answer(render(*app, std::move(r))),
              std::string(R"(err {"code":"karaoke.badRequest","params":{"detail":")") + c.detail + "\"}}")
        << c.name;
  }
  {
    JsonValue r = request(out, 1.0, 0.0);
    r.set("width", 4000);
    r.set("height", 720);
    EXPECT_EQ(answer(render(*app, r)), R"(err {"code":"karaoke.badRequest","params":{"detail":"taille"}})");
    r.set("c0", "red");
    EXPECT_EQ(answer(render(*app, r)), R"(err {"code":"karaoke.badRequest","params":{"detail":"couleur"}})");
  }
  // An argument that does not read is the command layer's refusal; an unknown song the library's.
  {
    JsonValue args = JsonValue::object();
    args.set("fileId", file_id_);
    args.set("request", JsonValue::Array{JsonValue("x")});
    const std::string refused = answer(app->call("karaoke_render", args));
    EXPECT_NE(refused.find("struct RenderRequest"), std::string::npos) << refused;
    args.set("fileId", 999999);
    args.set("request", request(out, 1.0, 0.0));
    EXPECT_NE(answer(app->call("karaoke_render", args)).find("store.error"), std::string::npos);
  }
  auto jobs = app->call("jobs_list");
  ASSERT_TRUE(jobs && jobs->find("ok"));
  EXPECT_EQ(jobs->find("ok")->size(), 1u) << answer(jobs);  // the import only

  // The edges pass, without sha256: the queued job carries the library's hash, and an unprepared song fails.
  install_ffmpeg(app->data_root());
  JsonValue edge = request(app->home() / "V.MP4", 0.5, 0.0);
  edge.set("c0", "#aBcDeF");
  edge.set("width", 320);
  edge.set("height", 3840);
  std::int64_t id = -1;
  const JsonValue done = render_and_wait(*app, edge, &id);
  EXPECT_EQ(error_of(done), R"({"code":"karaoke.missing","params":{}})");
  const fs::path params = app->home() / "params.txt";
  run("sqlite3 -readonly " + sh_quote(app->data_root() / "zorvane.db") +
      " \"SELECT kind, params FROM jobs WHERE id = " + std::to_string(id) + "\" > " + sh_quote(params));
  const std::string stored = read_file(params);
  EXPECT_NE(stored.find("karaoke.render|"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("sha256":")" + sha256_ + "\""), std::string::npos) << stored;
  EXPECT_FALSE(fs::exists(app->home() / "V.MP4"));
  EXPECT_EQ(app->close_and_wait(), 0);
}

TEST_F(KaraokeRender, RendersThePreparedSongAndRevealsIt) {
  fs::remove(reveal_log_);
  auto app = start();
  import_song(*app);
  prepare(*app);
  install_ffmpeg(app->data_root());
  const fs::path out_dir = app->home() / "videos";
  fs::create_directories(out_dir);
  const fs::path out = out_dir / "chanson.mp4";

  EXPECT_EQ(answer(app->call("karaoke_reveal")), R"(err {"code":"convert.outputMissing","params":{}})");
  const JsonValue done = render_and_wait(*app, request(out, 1.25, 0.25, kBoxAss));
  ASSERT_EQ(done.find("state")->as_string(), "done") << json_write(done);
  EXPECT_TRUE(done.find("step")->is_null());
  // Progress came from the runner under the render's step, short of 1 until the end.
  bool rendering = false;
  for (const JsonValue& v : app->events("jobs:update")) {
    const JsonValue* step = v.find("step");
    if (step && step->is_string() && step->as_string() == "karaoke.rendering") rendering = true;
  }
  EXPECT_TRUE(rendering);

  EXPECT_EQ(ffprobe(out, "stream=codec_name,pix_fmt,width,height,r_frame_rate", "-select_streams v"),
            "h264,640,360,yuv420p,30/1");
  EXPECT_EQ(ffprobe(out, "stream=codec_name", "-select_streams a"), "aac");
  EXPECT_NEAR(duration_of(out), 2.4, 0.1);
  // The vocals sit at a quarter of the instrumental's level; the tempo keeps the pitch.
  const std::vector<float> sound = sound_of(out);
  const double low = amplitude_at(sound, 100, 44100);
  const double high = amplitude_at(sound, 660, 44100);
  EXPECT_NEAR(20 * std::log10(low / 0.5), 0.0, 3.0) << low;
  EXPECT_NEAR(20 * std::log10(high / low), 20 * std::log10(0.25), 3.0) << high << " / " << low;
  // The script's red box is drawn top left; the logo's white disc shows in both lower corners.
  const std::string frame = frame_of(out, 1.0);
  const Rgb box = pixel(frame, 640, 100, 50);
  EXPECT_GT(box.r, 180);
  EXPECT_LT(box.g, 80);
  for (const int x : {17, 547}) {
    const Rgb logo = pixel(frame, 640, x, 336);
    EXPECT_GT(logo.r + logo.g + logo.b, 3 * 200) << x;
  }
  // Only the video beside it, nothing left in the karaoke folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out_dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"chanson.mp4"});
  EXPECT_TRUE(leftovers(karaoke_folder(*app)).empty());

  EXPECT_EQ(answer(app->call("karaoke_reveal")), "null");
  EXPECT_EQ(read_file(reveal_log_), out.string() + "\n");

  // Another script changes the picture where the first drew.
  const JsonValue plain = render_and_wait(*app, request(out, 1.25, 0.25, kNoEventsAss));
  ASSERT_EQ(plain.find("state")->as_string(), "done") << json_write(plain);
  const Rgb bare = pixel(frame_of(out, 1.0), 640, 100, 50);
  EXPECT_LT(bare.r, 100);

  // Without the vocals, at a tempo too close to 1 to stretch: the whole 3 s, and vocals.wav never needed.
  fs::remove(karaoke_folder(*app) / "vocals.wav");
  const fs::path whole = out_dir / "entier.mp4";
  const JsonValue full = render_and_wait(*app, request(whole, 1.0005, 0.0));
  ASSERT_EQ(full.find("state")->as_string(), "done") << json_write(full);
  EXPECT_NEAR(duration_of(whole), 3.0, 0.1);
  EXPECT_FALSE(fs::exists(karaoke_folder(*app) / "vocals.wav"));
  EXPECT_EQ(answer(app->call("karaoke_reveal")), "null");
  EXPECT_EQ(read_file(reveal_log_), out.string() + "\n" + whole.string() + "\n");

  // A deleted video can no longer be revealed; nor can one of an earlier run.
  fs::remove(whole);
  EXPECT_EQ(answer(app->call("karaoke_reveal")), R"(err {"code":"convert.outputMissing","params":{}})");
  const fs::path home = app->home();
  EXPECT_EQ(app->close_and_wait(), 0);
  auto again = start(home);
  EXPECT_TRUE(fs::is_regular_file(out));
  EXPECT_EQ(answer(again->call("karaoke_reveal")), R"(err {"code":"convert.outputMissing","params":{}})");
  EXPECT_EQ(again->close_and_wait(), 0);
  fs::remove(reveal_log_);
}

TEST_F(KaraokeRender, AFailedRenderKeepsTheOldVideo) {
  auto app = start();
  import_song(*app);
  prepare(*app);
  install_ffmpeg(app->data_root());
  const fs::path out = app->home() / "v.mp4";
  std::ofstream(out) << "the previous video";

  // No vocals.wav and no separation to rebuild it from.
  fs::remove(karaoke_folder(*app) / "vocals.wav");
  const JsonValue failed = render_and_wait(*app, request(out, 1.0, 0.25));
  EXPECT_EQ(error_of(failed), R"({"code":"ai.separationMissing","params":{}})");
  EXPECT_EQ(read_file(out), "the previous video");
  EXPECT_TRUE(leftovers(app->home()).empty());
  EXPECT_TRUE(leftovers(karaoke_folder(*app)).empty());

  const JsonValue done = render_and_wait(*app, request(out, 1.0, 0.0));
  ASSERT_EQ(done.find("state")->as_string(), "done") << json_write(done);
  EXPECT_EQ(ffprobe(out, "stream=codec_name", "-select_streams v"), "h264");
  EXPECT_TRUE(leftovers(app->home()).empty());
  EXPECT_EQ(app->close_and_wait(), 0);
}

// A video to a full disk says so, naming the video and its folder as a render's write does, and leaves
// nothing there.
TEST_F(KaraokeRender, AVideoToAFullDiskSaysSoAndLeavesNothing) {
  if (!testing::small_disk_available()) GTEST_SKIP() << "needs user namespaces, for a small tmpfs";
  testing::TempDir outside;
  const fs::path dest = outside / "plein";
  fs::create_directories(dest);
  auto app = start({}, testing::SmallDisk{dest, 64 * 1024});
  import_song(*app);
  prepare(*app);
  install_ffmpeg(app->data_root());
  const JsonValue failed = render_and_wait(*app, request(dest / "chanson.mp4", 1.0, 0.0));
  EXPECT_EQ(failed.find("state")->as_string(), "failed");
  EXPECT_EQ(error_of(failed),
            R"({"code":"export.writeFailed","params":{"detail":"« chanson.mp4 » dans le dossier )" +
                dest.string() + R"j( : No space left on device (os error 28)"}})j");
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(app->seen(dest), ec)) << ec.message();
  EXPECT_TRUE(leftovers(karaoke_folder(*app)).empty());
  EXPECT_EQ(app->close_and_wait(), 0);
}

// procfs takes no new file, even from root: the system answers "No such file or directory" for a folder
// that is there. The failure names the video and its folder before the system's words.
TEST_F(KaraokeRender, AVideoIntoAFolderThatTakesNoFileNamesIt) {
  auto app = start();
  import_song(*app);
  prepare(*app);
  install_ffmpeg(app->data_root());
  const JsonValue failed = render_and_wait(*app, request("/proc/v.mp4", 1.0, 0.0));
  EXPECT_EQ(failed.find("state")->as_string(), "failed");
  EXPECT_EQ(error_of(failed),
            R"j({"code":"export.writeFailed","params":{"detail":"« v.mp4 » dans le dossier /proc : No such )j"
            R"j(file or directory (os error 2)"}})j");
  EXPECT_TRUE(leftovers(karaoke_folder(*app)).empty());
  EXPECT_EQ(app->close_and_wait(), 0);
}

TEST_F(KaraokeRender, MissingProgramOrEncoderThenARetry) {
  auto app = start();
  import_song(*app);
  prepare(*app);
  const fs::path out = app->home() / "v.mp4";
  const JsonValue none = render_and_wait(*app, request(out, 1.0, 0.0));
  EXPECT_EQ(error_of(none), R"({"code":"convert.ffmpegMissing","params":{}})");

  install_ffmpeg_without_h264(app->data_root());
  std::int64_t id = -1;
  const JsonValue no_encoder = render_and_wait(*app, request(out, 1.0, 0.0), &id);
  EXPECT_EQ(error_of(no_encoder), R"({"code":"karaoke.noEncoder","params":{}})");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(leftovers(app->home()).empty());

  install_ffmpeg(app->data_root());
  JsonValue args = JsonValue::object();
  args.set("id", id);
  auto retried = app->call("job_retry", args);
  ASSERT_TRUE(retried && retried->find("ok")) << answer(retried);
  const JsonValue done = finished(*app, json_i64(*retried->find("ok")).value_or(-1));
  EXPECT_EQ(done.find("state")->as_string(), "done") << json_write(done);
  EXPECT_NEAR(duration_of(out), 3.0, 0.1);
  EXPECT_EQ(app->close_and_wait(), 0);
}

TEST_F(KaraokeRender, ACancelledRenderStopsFfmpegAndLeavesNothing) {
  auto app = start();
  import_song(*app);
  prepare(*app);
  // A minute of sound in full HD: long enough to be cancelled while ffmpeg works.
  run("sox -n -r 44100 -c 2 -b 16 " + sh_quote(karaoke_folder(*app) / "instrumental.wav") +
      " synth 60 sine 100");
  install_ffmpeg(app->data_root());
  const fs::path out = app->home() / "v.mp4";
  std::ofstream(out) << "the previous video";
  JsonValue req = request(out, 1.0, 0.0);
  req.set("width", 1920);
  req.set("height", 1080);
  auto got = render(*app, req);
  ASSERT_TRUE(got && got->find("ok")) << answer(got);
  const std::int64_t id = json_i64(*got->find("ok")).value_or(-1);
  ASSERT_TRUE(app->wait_event("jobs:update", 60s, [id](const JsonValue& v) {
    const JsonValue* step = v.find("step");
    return json_i64(*v.find("id")).value_or(-2) == id && step && step->is_string() &&
           step->as_string() == "karaoke.rendering";
  }));
  JsonValue args = JsonValue::object();
  args.set("id", id);
  EXPECT_EQ(answer(app->call("job_cancel", args)), "null");
  EXPECT_EQ(finished(*app, id).find("state")->as_string(), "cancelled");
  EXPECT_EQ(read_file(out), "the previous video");
  EXPECT_TRUE(leftovers(app->home()).empty());
  EXPECT_TRUE(leftovers(karaoke_folder(*app)).empty());
  EXPECT_EQ(app->close_and_wait(), 0);
}

// The video's folder renamed while ffmpeg writes into it (or its name then given to a link to another
// folder): the render fails, naming the video and the folder asked for as a full disk's failure does, and
// nothing of it stays, neither where the folder went nor where the name now leads.
TEST_F(KaraokeRender, AFolderMovedUnderARenderKeepsNothingOfIt) {
  auto app = start();
  import_song(*app);
  prepare(*app);
  run("sox -n -r 44100 -c 2 -b 16 " + sh_quote(karaoke_folder(*app) / "instrumental.wav") +
      " synth 10 sine 100");
  install_ffmpeg(app->data_root());
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "its name then a link" : "renamed");
    const fs::path dest = app->home() / (link ? "vidéos lien" : "vidéos");
    const fs::path moved = app->home() / (link ? "déplacées lien" : "déplacées");
    const fs::path elsewhere = app->home() / (link ? "ailleurs lien" : "ailleurs");
    fs::create_directories(dest);
    fs::create_directories(elsewhere);
    JsonValue req = request(dest / "v.mp4", 1.0, 0.0);
    auto got = render(*app, req);
    ASSERT_TRUE(got && got->find("ok")) << answer(got);
    const std::int64_t id = json_i64(*got->find("ok")).value_or(-1);
    ASSERT_TRUE(testing::file_written_within(dest, ".part"));
    fs::rename(dest, moved);
    if (link) fs::create_directory_symlink(elsewhere, dest);
    const JsonValue end = finished(*app, id);
    EXPECT_EQ(end.find("state")->as_string(), "failed") << error_of(end);
    EXPECT_EQ(error_of(end),
              R"({"code":"export.writeFailed","params":{"detail":"« v.mp4 » dans le dossier )" +
                  dest.string() + R"j( : No such file or directory (os error 2)"}})j");
    EXPECT_TRUE(fs::is_empty(moved));
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
  EXPECT_EQ(app->close_and_wait(), 0);
}

}  // namespace
}  // namespace zv
