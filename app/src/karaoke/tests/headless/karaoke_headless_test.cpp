// The karaoke preparation through the real program: a 6 s song whose bass and ticks are the instrumental
// and whose "sung" notes are the vocals, the runtime a venv of Debian's python3, the models fetched from
// the loopback hub (the band-splitting separation model, the "tonewords" recogniser).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <set>
#include <thread>

#include "app/src/ai/tests/runtime_fixture.h"
#include "app/src/separation/model_table.h"
#include "app/src/shell/testing/headless_client.h"
#include "app/src/store/jobs_db.h"
#include "app/src/store/store.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-base/src/codec/base64.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeadlessClient;

constexpr int kRate = 44100;

// The value passes through a double, which is exact for integers up to 2^53, far above the ids
// read here.
std::int64_t num(const JsonValue& v) {
  return static_cast<std::int64_t>(v.as_double());
}
constexpr int kFrames = 6 * kRate;
// Frequencies in Hz. The test recogniser writes these four pitches as "mi", "ré", "do" and "la",
// the words the first test expects.
constexpr double kE5 = 659.2551, kD5 = 587.3295, kC5 = 523.2511, kA5 = 880.0;

struct Note {
  double hz, start, end;
};
// Three long notes, then six short A5: the recogniser's loop filter keeps four of those.
const std::vector<Note> kSung = {{kE5, 0.4, 1.2}, {kD5, 1.4, 2.2}, {kC5, 2.4, 3.2},
                                 {kA5, 3.5, 3.7}, {kA5, 3.9, 4.1}, {kA5, 4.3, 4.5},
                                 {kA5, 4.7, 4.9}, {kA5, 5.1, 5.3}, {kA5, 5.5, 5.7}};

// Zero outside [start, end), 5 ms ramps inside.
double envelope(double t, double start, double end) {
  if (t < start || t >= end) return 0.0;
  // The smallest of full level, the rise and the fall: 2 ms into a 20 ms tick it is 0.002 / 0.005
  // = 0.4. Without the ramps the abrupt edges would spread energy over other frequencies and
  // disturb the amplitudes measured later.
  return std::min({1.0, (t - start) / 0.005, (end - t) / 0.005});
}

// The accompaniment is a steady 100 Hz tone at 0.2 and ticks of 12 kHz at 0.15; the voice is at
// 0.3. The notes do not overlap, so the sum stays within 0.65 and nothing clips. The amplitude
// checks of the first test rest on these levels.
void write_song(const fs::path& path) {
  std::vector<float> s(2 * kFrames);
  for (int i = 0; i < kFrames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double x = 0.2 * std::sin(2 * std::numbers::pi * 100 * t);
    // The time since the last half second, so a 20 ms tick starts at 0, 0.5, 1.0 s and so on,
    // twelve in the 6 s.
    const double tick = std::fmod(t, 0.5);
    x += 0.15 * envelope(tick, 0.0, 0.02) * std::sin(2 * std::numbers::pi * 12000 * t);
    for (const Note& n : kSung)
      x += 0.3 * envelope(t, n.start, n.end) * std::sin(2 * std::numbers::pi * n.hz * t);
    s[2 * i] = s[2 * i + 1] = static_cast<float>(x);
  }
  std::ofstream out(path, std::ios::binary);
  const auto bytes = *audio::wav_bytes_stereo(kRate, audio::ExportFormat::Float32, s);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The amplitude of a tone over [from, to) seconds of the left channel of a 16-bit mix.
double amplitude(const std::vector<std::uint8_t>& wav, double hz, double from, double to) {
  // Correlates the signal with a cosine and a sine of the wanted frequency. A tone of amplitude A
  // over N samples gives a vector of length about A × N / 2 whatever its phase, hence the factor 2
  // / N at the end.
  double re = 0, im = 0;
  const auto a = static_cast<std::size_t>(from * kRate), b = static_cast<std::size_t>(to * kRate);
  for (std::size_t i = a; i < b; ++i) {
    // 44 bytes of header, then 4 bytes per frame with the left channel in the first two. The
    // caller must have checked the file's size, as nothing here stops at its end.
    const std::size_t at = 44 + 4 * i;
    const double x = static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8)) / 32767.0;
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
    re += x * std::cos(w);
    im += x * std::sin(w);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(b - a);
}

// Gives every entry's name, folders included, so comparing the whole set also shows that no
// temporary was left.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class KaraokeHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runtime is there before the program starts: a venv over Debian's torch, recorded as "cpu".
    const fs::path runtime = data() / "ai-runtime";
    // A fatal assertion here ends SetUp, and Google Test then skips the test body, which could do
    // nothing without the runtime.
    ASSERT_TRUE(zv::testing::debian_venv(runtime, ZV_PYTHON, true));
    zv::testing::write_text(runtime / "runtime.json", zv::testing::runtime_json());
    // The server received this path when the fixture was constructed, before the folder was
    // filled; the copy has to be done before the program asks for a model.
    fs::copy(fs::path(ZV_TEST_MODELS_DIR) / "hub", hub_, fs::copy_options::recursive);
    ASSERT_TRUE(server_.ok());
    std::string base = server_.base();
    base.pop_back();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program is started with its path.
    std::ofstream(side_.path() / "devices.json") << R"({"clock":"free","devices":[]})";
    app_ = std::make_unique<HeadlessClient>(HeadlessClient::Options{
        ZV_PROGRAM,
        home_.path(),
        {{"ZORVANE_TEST_MODEL_HUB", base},
         {"ZORVANE_AUDIO_HOST", "virtual:" + (side_.path() / "devices.json").string()}}});
    ASSERT_TRUE(app_->wait_ready()) << app_->stderr_text();
    song_ = side_.path() / "chanson.wav";
    write_song(song_);
    // Importing also sets sha_, on which folder() depends.
    file_ = import(song_);
  }

  fs::path data() const { return home_.path() / "zorvane-home"; }
  // The folder's name is the first 16 characters of the content's hash. Until import() has run,
  // sha_ is empty and this would name the parent of all the content folders.
  fs::path folder() const { return data() / "ai-karaoke" / sha_.substr(0, 16); }
  // Any model other than "whisper-small" gets the path of the large one. The result ends with a
  // slash, so a file name can be appended directly.
  static std::string whisper_path(const std::string& model) {
    return model == "whisper-small"
               ? "/openai/whisper-small/resolve/973afd24965f72e36ca33b3055d56a652f456b4d/"
               : "/openai/whisper-large-v3-turbo/resolve/41f01f3fe87f28c78e2fbf8b568835947dd65ed9/";
  }

  // `args` must be valid JSON text, as the parse result is taken without a check. An empty
  // optional means that no answer came within 60 s.
  std::optional<JsonValue> call(const std::string& cmd, const std::string& args) {
    return app_->call(cmd, json_parse(args).value(), 60s);
  }
  // Flattens an answer to one string with a prefix for its kind, so a test can compare it with a
  // literal. For bytes, the number is the length of the base64 text and not of the decoded data.
  std::string answer(const std::string& cmd, const std::string& args) {
    const auto r = call(cmd, args);
    if (!r) return "none";
    if (const JsonValue* ok = r->find("ok")) return "ok:" + json_write(*ok);
    if (const JsonValue* err = r->find("err")) return "err:" + json_write(*err);
    if (const JsonValue* b = r->find("okBytes")) return "bytes:" + std::to_string(b->as_string().size());
    return "none";
  }
  std::vector<std::uint8_t> bytes_answer(const std::string& cmd) {
    const auto r = call(cmd, file_arg());
    if (!r || !r->find("okBytes")) {
      // Records the failure without ending the test; the caller goes on with an empty vector.
      ADD_FAILURE() << cmd << ": " << (r ? json_write(*r) : "no answer");
      return {};
    }
    return base64_decode(r->find("okBytes")->as_string()).value();
  }
  // `more` has to bring its own leading comma: with file 3 and ,"language":"fr" the result is
  // {"fileId":3,"language":"fr"}.
  std::string file_arg(const std::string& more = "") const {
    return "{\"fileId\":" + std::to_string(file_) + more + "}";
  }

  // Imports one file, waits for the job, then finds the file's row by its path. The list is read
  // after the job has ended, since the row is the job's result. Sets sha_ and gives the file's id,
  // or 0 with a recorded failure.
  std::int64_t import(const fs::path& path) {
    const auto job = call("library_import", R"({"paths":[")" + path.string() + "\"]}");
    EXPECT_TRUE(job && job->find("ok"));
    EXPECT_EQ(end_of(num(*job->find("ok"))).find("state")->as_string(), "done");
    const auto list = call("library_list", "{}");
    for (const JsonValue& f : list->find("ok")->as_array())
      if (f.find("path")->as_string() == path.string()) {
        sha_ = f.find("sha256")->as_string();
        return num(*f.find("id"));
      }
    ADD_FAILURE() << "not imported";
    return 0;
  }
  // Waits for the update that brings this job to one of its three final states; updates of other
  // jobs and of the stages before do not match. The time allowed is 240 s, against 60 s for a
  // command, because a job here may install models and run them.
  JsonValue end_of(std::int64_t id) {
    auto ev = app_->wait_event("jobs:update", 240s, [id](const JsonValue& v) {
      const std::string s = v.find("state")->as_string();
      return num(*v.find("id")) == id && (s == "done" || s == "failed" || s == "cancelled");
    });
    if (!ev) {
      ADD_FAILURE() << "job " << id << " did not end: " << app_->stderr_text();
      return JsonValue::object();
    }
    return *ev;
  }
  // Starts a preparation and gives its job id (0 when refused).
  std::int64_t start(const std::string& language) {
    // An empty language is sent as "" and not left out; the preparation stores it as null, which
    // the first test checks in both the analysis and the job's parameters.
    const auto r = call("karaoke_start", file_arg(",\"language\":\"" + language + "\""));
    if (!r || !r->find("ok")) {
      ADD_FAILURE() << "karaoke_start: " << (r ? json_write(*r) : "no answer");
      return 0;
    }
    return num(*r->find("ok"));
  }
  // The codes of a job's log entries, "code {params}" each.
  std::vector<std::string> log_of(std::int64_t id) {
    std::vector<std::string> out;
    const auto r = call("job_log", "{\"id\":" + std::to_string(id) + "}");
    // An entry without parameters ends in an empty object, as in "karaoke.reused {}".
    for (const JsonValue& e : r->find("ok")->as_array())
      out.push_back(e.find("code")->as_string() + " " + json_write(*e.find("params")));
    return out;
  }
  static bool logged(const std::vector<std::string>& log, const std::string& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
  }
  // The Whisper files the hub was asked for since the last clear.
  std::vector<std::string> whisper_requests() {
    std::vector<std::string> out;
    for (const JsonValue& r : server_.requests()) {
      const std::string p = r.find("path")->as_string();
      // Leaves out the other requests to the same server, such as those for the separation model.
      if (p.starts_with("/openai/")) out.push_back(p);
    }
    return out;
  }
  JsonValue analysis_file() { return json_parse(zv::testing::file_text(folder() / "analysis.json")).value(); }

  // The order of these members matters: hub_ is built from side_ and server_ from hub_.
  // Destruction runs the other way, so the client goes before the server and the folders it uses.
  zv::testing::TempDir home_;
  zv::testing::TempDir side_;
  fs::path hub_ = side_.path() / "hub";
  zv::testing::LoopbackServer server_{hub_};
  std::unique_ptr<HeadlessClient> app_;
  fs::path song_;
  std::int64_t file_ = 0;
  std::string sha_;
};

// One content goes through successive stages: nothing prepared, a full preparation, its reuse,
// another language, a rebuilt vocals.wav and the stored parameters. Each stage works on the files
// and the event counts left by the one before, so they cannot be reordered.
TEST_F(KaraokeHeadless, PreparesASongThenReusesWhatItCan) {
  // Before a preparation the analysis is null and not an error, whereas both sound reads fail. For
  // the vocals, karaoke_ensure_vocals finds neither vocals.wav nor an analysis and stops before it
  // looks for a separation.
  EXPECT_EQ(answer("karaoke_analysis", file_arg()), "ok:null");
  const std::string missing = R"(err:{"code":"karaoke.missing","params":{}})";
  EXPECT_EQ(answer("karaoke_instrumental", file_arg()), missing);
  EXPECT_EQ(answer("karaoke_vocals", file_arg()), missing);
  EXPECT_TRUE(answer("karaoke_analysis", R"({"fileId":9999})").starts_with(R"(err:{"code":"store.error")"));
  EXPECT_TRUE(answer("karaoke_start", R"({"fileId":9999})").starts_with(R"(err:{"code":"store.error")"));

  const std::int64_t first = start("");
  const JsonValue end = end_of(first);
  ASSERT_EQ(end.find("state")->as_string(), "done") << json_write(end) << app_->stderr_text();
  // The events add up over the program's whole run, so the later checks expect 2 after the second
  // job.
  EXPECT_EQ(app_->events("karaoke:changed").size(), 1u);
  const auto log = log_of(first);
  EXPECT_TRUE(logged(log, R"(ai.modelInstalled {"model":"htdemucs_ft"})")) << json_write(JsonValue());
  EXPECT_TRUE(logged(log, R"(ai.modelInstalled {"model":"whisper-small"})"));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                          [](const std::string& e) { return e.starts_with("ai.separated "); }));
  std::vector<std::string> fetched = whisper_requests();
  // Sorted because the order of the downloads is not under test; the expected names below are
  // already in byte order. Comparing the full lists also shows that no file was asked for twice.
  std::sort(fetched.begin(), fetched.end());
  std::vector<std::string> ten;
  for (const char* f : {"added_tokens.json", "config.json", "generation_config.json", "merges.txt",
                        "model.safetensors", "preprocessor_config.json", "special_tokens_map.json",
                        "tokenizer.json", "tokenizer_config.json", "vocab.json"})
    ten.push_back(whisper_path("whisper-small") + f);
  EXPECT_EQ(fetched, ten);

  EXPECT_EQ(names_in(folder()), (std::set<std::string>{"analysis.json", "instrumental.wav", "vocals.wav"}));
  const auto instrumental = bytes_of(folder() / "instrumental.wav");
  const auto vocals = bytes_of(folder() / "vocals.wav");
  for (const auto* wav : {&instrumental, &vocals}) {
    // 6 s × 44,100 = 264,600 frames of 4 bytes, plus the header: 1,058,444 bytes. The check is
    // fatal because the header comparison and amplitude() read at fixed offsets.
    ASSERT_EQ(wav->size(), 44u + 4 * 264600);
    const auto header = audio::wav_header_stereo(kRate, audio::ExportFormat::Pcm16, 4 * 264600);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), wav->begin()));
  }
  EXPECT_NEAR(amplitude(instrumental, 100, 0, 6), 0.2, 0.03);
  // The ramps bring the mean level of a 20 ms tick down to 0.75 of its peak, so a perfectly
  // separated one measures 0.1125, just inside the lower limit of 0.11.
  EXPECT_NEAR(amplitude(instrumental, 12000, 1.0, 1.02), 0.15, 0.04);  // one tick
  // The voice must be nearly absent from the instrumental, and the 100 Hz bass from the vocals
  // below: less than 0.02 against source levels of 0.3 and 0.2.
  EXPECT_LT(amplitude(instrumental, kA5, 3.5, 3.7), 0.02);
  EXPECT_NEAR(amplitude(vocals, kA5, 3.5, 3.7), 0.3, 0.05);
  EXPECT_NEAR(amplitude(vocals, kE5, 0.4, 1.2), 0.3, 0.05);
  EXPECT_LT(amplitude(vocals, 100, 0, 6), 0.02);

  const std::string text = zv::testing::file_text(folder() / "analysis.json");
  const JsonValue a = json_parse(text).value();
  std::vector<std::string> keys;
  for (const auto& m : a.as_object()) keys.push_back(m.key);
  // The order of the keys counts here, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"sourceSha256", "model", "language", "words", "durationS",
                                            "device", "createdAt"}));
  // The text itself is checked for what parsing would hide: the indentation, and the duration
  // written as 6.0 and not 6.
  EXPECT_TRUE(text.starts_with("{\n  \"sourceSha256\": \"" + sha_ + "\",\n")) << text;
  EXPECT_NE(text.find("\n  \"durationS\": 6.0,\n"), std::string::npos) << text;
  EXPECT_EQ(a.find("model")->as_string(), "whisper-small");
  EXPECT_TRUE(a.find("language")->is_null());
  EXPECT_EQ(a.find("device")->as_string(), "cpu");
  const auto& words = a.find("words")->as_array();
  // Seven words for nine notes: the three long ones and the four short ones that the loop filter
  // keeps. They are the first four of the six, so index k is the same in this list and in kSung.
  const std::vector<std::string> sung = {"mi", "ré", "do", "la", "la", "la", "la"};
  ASSERT_EQ(words.size(), sung.size()) << text;
  for (std::size_t k = 0; k < sung.size(); ++k) {
    EXPECT_EQ(words[k].find("w")->as_string(), sung[k]) << k;
    EXPECT_NEAR(words[k].find("s")->as_double(), kSung[k].start, 0.06) << k;
    EXPECT_NEAR(words[k].find("e")->as_double(), kSung[k].end, 0.06) << k;
  }

  // The three answers are the files; the analysis compact.
  EXPECT_EQ(bytes_answer("karaoke_instrumental"), instrumental);
  // vocals.wav is in place, so this takes the early return of karaoke_ensure_vocals and reads the
  // file without mixing.
  EXPECT_EQ(bytes_answer("karaoke_vocals"), vocals);
  const auto compact = call("karaoke_analysis", file_arg());
  EXPECT_EQ(json_write(*compact->find("ok")), json_write(a));

  // Again: reused, nothing touched.
  const auto written = fs::last_write_time(folder() / "analysis.json");
  // Cleared once for this run and the French one together; the Whisper requests are next looked at
  // after both.
  server_.clear_requests();
  const std::int64_t again = start("");
  EXPECT_EQ(end_of(again).find("state")->as_string(), "done");
  EXPECT_TRUE(logged(log_of(again), "karaoke.reused {}"));
  // A reused preparation sends the change event too, although it writes nothing.
  EXPECT_EQ(app_->events("karaoke:changed").size(), 2u);
  EXPECT_EQ(fs::last_write_time(folder() / "analysis.json"), written);

  // Another language: the whole preparation again over the stored stems and models; while it runs, no
  // second AI job, and the reads still answer.
  const std::int64_t fr = start("fr");
  // These two calls need the French job to be still running, so they come straight after its
  // start. The refusal covers a separation as well as a second preparation.
  EXPECT_EQ(answer("karaoke_start", file_arg()), R"(err:{"code":"ai.busy","params":{}})");
  EXPECT_EQ(answer("ai_separate", file_arg(R"(,"model":"htdemucs")")),
            R"(err:{"code":"ai.busy","params":{}})");
  // The earlier analysis stays readable while the new one is being made.
  EXPECT_TRUE(answer("karaoke_analysis", file_arg()).starts_with("ok:{"));
  EXPECT_EQ(end_of(fr).find("state")->as_string(), "done");
  const auto fr_log = log_of(fr);
  EXPECT_TRUE(logged(fr_log, R"(ai.stemsReused {"model":"htdemucs_ft"})"));
  EXPECT_FALSE(std::any_of(fr_log.begin(), fr_log.end(),
                           [](const std::string& e) { return e.starts_with("ai.modelInstalled"); }));
  // Nothing was asked for since the clear, so neither the reused run nor the French one fetched a
  // Whisper file.
  EXPECT_EQ(whisper_requests(), std::vector<std::string>{});
  EXPECT_EQ(analysis_file().find("language")->as_string(), "fr");
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{"analysis.json", "instrumental.wav", "vocals.wav"}));

  // vocals.wav deleted: four reads at once rebuild it once, to the same bytes.
  const auto before = bytes_of(folder() / "vocals.wav");
  fs::remove(folder() / "vocals.wav");
  // The four lines are sent before any answer is awaited, so the reads can overlap in the program.
  // The one that gets the mix lock rebuilds the file; one that waited for it finds the file at the
  // second look in karaoke_ensure_vocals.
  for (int k = 0; k < 4; ++k)
    app_->send_line("{\"id\":" + std::to_string(9001 + k) + R"(,"cmd":"karaoke_vocals","args":)" +
                    file_arg() + "}");
  for (int k = 0; k < 4; ++k) {
    const auto r = app_->wait_id(9001 + k, 60s);
    ASSERT_TRUE(r && r->find("okBytes")) << (r ? json_write(*r) : "no answer");
    EXPECT_EQ(base64_decode(r->find("okBytes")->as_string()).value(), before) << k;
  }
  // The same stem mixed again gives the same bytes, as the mix depends on nothing but its input.
  EXPECT_EQ(bytes_of(folder() / "vocals.wav"), before);
  EXPECT_EQ(names_in(folder()), (std::set<std::string>{"analysis.json", "instrumental.wav", "vocals.wav"}));
  fs::remove(folder() / "vocals.wav");
  fs::remove_all(data() / "ai-stems");
  // The analysis is still there, so the rebuild gets past "karaoke.missing" and fails at the
  // search for a separation, its stems having just been removed.
  EXPECT_EQ(answer("karaoke_vocals", file_arg()), R"(err:{"code":"ai.separationMissing","params":{}})");

  // The stored parameters: sorted, the language null when left empty.
  app_->close_and_wait();
  // Opened once the program has ended, so that the test is not sharing the database with it.
  auto store = open_database(data() / "zorvane.db");
  ASSERT_TRUE(store.ok());
  const auto params = jobs_get_kind_params(*store.value(), first);
  ASSERT_TRUE(params.ok());
  EXPECT_EQ(params.value().kind, "karaoke.analyze");
  // The name is the file's without its extension, and 6 s are stored as 6,000 ms.
  EXPECT_EQ(params.value().params, R"({"durationMs":6000,"language":null,"name":"chanson","path":")" +
                                       song_.string() + R"(","separation":"htdemucs_ft","sha256":")" + sha_ +
                                       R"(","whisper":"whisper-small"})");
}

TEST_F(KaraokeHeadless, ChoosesTheModelByTheRuntimeAndFetchesOnlyWhatIsMissing) {
  const std::int64_t first = start("");
  ASSERT_EQ(end_of(first).find("state")->as_string(), "done") << app_->stderr_text();
  // Kept to show later that a failed preparation leaves the stored analysis as it was.
  const std::string earlier = zv::testing::file_text(folder() / "analysis.json");

  // A runtime whose health says CUDA works: the larger model. Its first file is not served yet.
  std::string info = zv::testing::runtime_json();
  // 12 is the length of "cuda":false with its quotes. The program is not restarted, so the next
  // start has to take this change from the file.
  info.replace(info.find("\"cuda\":false"), 12, "\"cuda\":true");
  zv::testing::write_text(data() / "ai-runtime" / "runtime.json", info);
  // whisper_path ends with a slash, so the rule names exactly one file, added_tokens.json; the
  // error below carries its status.
  server_.set_rules(R"({"routes": {")" + whisper_path("whisper-large-v3-turbo") +
                    R"(added_tokens.json": {"status": 404}}})");
  const std::int64_t turbo = start("");
  const JsonValue failed = end_of(turbo);
  ASSERT_EQ(failed.find("state")->as_string(), "failed");
  EXPECT_EQ(json_write(*failed.find("error")),
            R"({"code":"modules.downloadFailed","params":{"status":"404"}})");
  // One event for the first preparation and one for the failed one.
  EXPECT_EQ(app_->events("karaoke:changed").size(), 2u);  // failures notify too
  EXPECT_EQ(zv::testing::file_text(folder() / "analysis.json"), earlier);

  // The rule is lifted before the retry, which would otherwise meet the same 404.
  server_.set_rules(R"({"routes": {}})");
  const auto retried = call("job_retry", "{\"id\":" + std::to_string(turbo) + "}");
  ASSERT_TRUE(retried && retried->find("ok")) << json_write(*retried);
  // The retry answers with a job id, and that is the one to wait for; the failed job has already
  // ended.
  const std::int64_t again = num(*retried->find("ok"));
  ASSERT_EQ(end_of(again).find("state")->as_string(), "done") << app_->stderr_text();
  EXPECT_EQ(analysis_file().find("model")->as_string(), "whisper-large-v3-turbo");

  // One file a byte short: only it is fetched again.
  const fs::path weights = data() / "ai-models" / "whisper-large-v3-turbo" / "model.safetensors";
  // The file is still present under its name and differs from a whole one by its size, which is
  // what has to give it away.
  fs::resize_file(weights, fs::file_size(weights) - 1);
  server_.clear_requests();
  // Another language is asked for because the same one with the same model could be answered by
  // reusing the stored analysis, without a look at the model's files.
  const std::int64_t fr = start("fr");
  ASSERT_EQ(end_of(fr).find("state")->as_string(), "done");
  EXPECT_EQ(whisper_requests(),
            std::vector<std::string>{whisper_path("whisper-large-v3-turbo") + "model.safetensors"});
  // Completing a model by a single file is logged as an installation too.
  EXPECT_TRUE(logged(log_of(fr), R"(ai.modelInstalled {"model":"whisper-large-v3-turbo"})"));
}

// A preparation killed while it mixes or transcribes leaves a ".part" mix or its "work-<t>" folder in
// the content's folder (and a separation killed before it, its ".work" folder); a render killed while
// ffmpeg runs leaves its "render-<t>" folder, an analysis write its temporary. None of them was ever
// removed; the next start removes them all, and what the preparation finished stays.
TEST_F(KaraokeHeadless, WhatAKilledPreparationWasWritingGoesAtTheNextStart) {
  // Lists the temporaries in the content's folder. The error code matters: the folder does not
  // exist when the watch begins, and the iterator is then simply empty where the other overload
  // would throw.
  const auto in_folder = [this] {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder(), ec)) {
      const std::string n = e.path().filename().string();
      if (n.starts_with("work-") || n.starts_with("render-") || n.ends_with(".part") || n.ends_with(".tmp"))
        found.push_back(n);
    }
    return found;
  };
  // Adds the unfinished separations, which lie in another folder and carry the suffix ".work".
  const auto leftovers = [&] {
    std::vector<std::string> found = in_folder();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data() / "ai-stems", ec))
      if (e.path().filename().string().ends_with(".work")) found.push_back(e.path().filename().string());
    return found;
  };
  const std::int64_t job = start("");
  const std::string id_arg = "{\"id\":" + std::to_string(job) + "}";
  // Watched until it writes in the content's folder (a mix part, then the transcription's folder), then
  // held there; let go a moment at a time should the pause land past it.
  for (int i = 0; i < 40000 && in_folder().empty(); ++i) std::this_thread::sleep_for(5ms);
  // The watch above lasts at least 40,000 × 5 ms = 200 s before it gives up, which leaves time for
  // the models to be installed and the separation to run first.
  ASSERT_FALSE(in_folder().empty()) << app_->stderr_text();
  // A pause takes effect at a checkpoint, which in the mix comes between blocks, so the temporary
  // that was seen may be finished and renamed by the time the job stops.
  ASSERT_TRUE(call("job_pause", id_arg));
  for (int i = 0; i < 400 && in_folder().empty(); ++i) {
    std::this_thread::sleep_for(30ms);
    // Looked at again after the wait and before the resume: without this, a job already held at
    // the right place would be let go once more.
    if (!in_folder().empty()) break;
    call("job_resume", id_arg);
    std::this_thread::sleep_for(10ms);
    call("job_pause", id_arg);
  }
  ASSERT_FALSE(in_folder().empty());
  // How far the preparation came depends on where the pause landed, so the finished mixes are
  // listed here and not assumed. A ".part" file does not end in ".wav" and stays out.
  const std::set<std::string> finished = [&] {
    std::set<std::string> kept;
    for (const std::string& n : names_in(folder()))
      if (n.ends_with(".wav")) kept.insert(n);
    return kept;
  }();
  // This run starts no render and its analysis write cannot be caught reliably, so their leftovers
  // are made by hand. The folder has a subfolder and a file, so removing it takes a recursive
  // delete.
  fs::create_directories(folder() / "render-1700000000000" / "sub");
  zv::testing::write_text(folder() / "render-1700000000000" / "lyrics.ass", "[Script Info]");
  zv::testing::write_text(folder() / "analysis.json.4242-0-17.tmp", "{");
  // The process gets no chance to tidy up after itself, so what it was writing stays on disk for
  // the next start.
  app_->kill9();

  std::string base = server_.base();
  base.pop_back();
  // The same home folder as before, so the new program finds what the killed one left. The old
  // client object is destroyed after the new one has been built.
  app_ = std::make_unique<HeadlessClient>(HeadlessClient::Options{
      ZV_PROGRAM,
      home_.path(),
      {{"ZORVANE_TEST_MODEL_HUB", base},
       {"ZORVANE_AUDIO_HOST", "virtual:" + (side_.path() / "devices.json").string()}}});
  ASSERT_TRUE(app_->wait_ready()) << app_->stderr_text();
  // Checked as soon as the program is ready, with no further wait, so the removal has to be done
  // by then. The streamed front() is evaluated only when the check fails, when the list is not
  // empty.
  EXPECT_TRUE(leftovers().empty()) << leftovers().front();
  // Equality covers both sides: the finished mixes are still there and nothing else is.
  EXPECT_EQ(names_in(folder()), finished);
  EXPECT_EQ(app_->close_and_wait(), 0);
}

// A build without the published digests (no test hub: the production table): the start is refused at
// once with the code the runtime's and the models' installs give, whichever of the three downloads it
// would need first; no job is queued and nothing is written.
TEST(KaraokeStart, WithoutThePublishedDigestsItIsRefusedBeforeAnyJob) {
  // Does not use the fixture, which would set a test hub and put a runtime in place.
  zv::testing::TempDir home, side;
  std::ofstream(side.path() / "devices.json") << R"({"clock":"free","devices":[]})";
  HeadlessClient app{HeadlessClient::Options{
      ZV_PROGRAM,
      home.path(),
      {{"ZORVANE_AUDIO_HOST", "virtual:" + (side.path() / "devices.json").string()}}}};
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  const fs::path song = side.path() / "chanson.wav";
  write_song(song);
  JsonValue paths = JsonValue::array();
  paths.push(song.string());
  const auto imported = app.call("library_import", JsonValue::object().set("paths", paths), 60s);
  ASSERT_TRUE(imported && imported->find("ok"));
  // Any job that ends as done will do, since the import is the only one started so far.
  ASSERT_TRUE(app.wait_event("jobs:update", 60s,
                             [](const JsonValue& v) { return v.find("state")->as_string() == "done"; }));
  const auto list = app.call("library_list", JsonValue::object(), 60s);
  ASSERT_TRUE(list && list->find("ok") && list->find("ok")->as_array().size() == 1u);
  const std::int64_t file = num(*list->find("ok")->as_array()[0].find("id"));

  const fs::path data = app.data_root();
  // Puts in place a runtime description and an interpreter that merely exits with 0, in place of
  // the real environment the fixture builds.
  const auto runtime_in_place = [&] {
    zv::testing::write_text(data / "ai-runtime" / "runtime.json", zv::testing::runtime_json());
    zv::testing::script_interpreter(data / "ai-runtime", "exit 0\n");
  };
  // The production model's files at their sizes: present as far as the program can tell.
  const auto model_in_place = [&] {
    const SeparationModel& m = *separation_model_info("htdemucs_ft").value();
    const fs::path dir = data / "ai-models" / m.id;
    fs::create_directories(dir);
    for (const ModelFile& f : m.files) {
      std::ofstream(dir / (f.name + ".safetensors")).close();
      // Growing the empty file fills it with zeros: the size is right and the content is not the
      // model's.
      fs::resize_file(dir / (f.name + ".safetensors"), f.size);
    }
    zv::testing::write_text(dir / (m.id + ".yaml"), m.yaml);
  };
  const struct {
    const char* missing;
    std::function<void()> before;
  } stages[] = {{"the runtime", [] {}},
                {"the separation model", runtime_in_place},
                {"the Whisper files", model_in_place}};
  // The stages build on one another: the second adds the runtime and the third adds the model to
  // it, so a different download is the first one missing each time. The expected error is the same
  // for all three.
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.missing);
    stage.before();
    const auto r = app.call("karaoke_start", JsonValue::object().set("fileId", JsonValue(file)), 60s);
    ASSERT_TRUE(r);
    const JsonValue* err = r->find("err");
    // Without an error the whole answer is compared instead, so a failing check shows what came
    // back.
    EXPECT_EQ(err ? json_write(*err) : json_write(*r), R"({"code":"modules.noDigest","params":{}})");
    // The import's own job may be in the list, so the check is on the kind and not on an empty
    // list.
    const auto jobs = app.call("jobs_list", JsonValue::object(), 60s);
    for (const JsonValue& j : jobs->find("ok")->as_array())
      EXPECT_NE(j.find("kind")->as_string(), "karaoke.analyze");
    EXPECT_FALSE(fs::exists(data / "ai-karaoke"));
    EXPECT_FALSE(fs::exists(data / "ai-models" / "whisper-small"));
  }
}

}  // namespace
}  // namespace zv
