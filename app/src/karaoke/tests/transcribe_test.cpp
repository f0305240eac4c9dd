// The lyric transcription inside a real job: voice.f32 from the separation's vocals, the request, the
// one "cpu" rerun after the graphics card ran out of memory (a script plays the worker), and the shape
// of the answer.
#include "app/src/karaoke/transcribe.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/src/ai/tests/runtime_fixture.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/tests/job_fixture.h"
#include "app/src/karaoke/tests/karaoke_fixture.h"
#include "app/src/store/jobs_db.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::karaoke {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::constant;
using zv::testing::eventually;

// Copies with memcpy, since a byte vector may not be read as floats in place. Whole groups of four
// count: 64,000 bytes give 16,000 floats, and one to three bytes left at the end would be dropped.
std::vector<float> floats_of(const std::vector<std::uint8_t>& b) {
  std::vector<float> out(b.size() / 4);
  std::memcpy(out.data(), b.data(), out.size() * 4);
  return out;
}

// Gives each test its own folders, database and job manager. Members are destroyed in reverse
// order, so jobs_ lets go first, then events_, whose sink it was given, then the store and the
// folders the database lies in. Keep that order when adding a member.
class Transcribe : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_database(k_.data() / "zorvane.db");
    ASSERT_TRUE(s.ok());
    store_ = s.value();
    auto m = JobManager::start(store_, 2, events_.sink(), nullptr);
    ASSERT_TRUE(m.ok());
    jobs_ = m.value();
  }
  // Runs before the members are destroyed, so the wait happens while the store, the event sink and
  // the folders still exist.
  void TearDown() override { zv::testing::wait_threads_gone(jobs_); }

  // Runs `body` as a job and gives its end.
  JobView run(std::function<AppResult<void>(JobHandle&)> body) {
    // The body runs as a job while this method polls the job list, which is why the tests may
    // capture their locals by reference: they stay alive until the end has been seen.
    auto id = jobs_->enqueue(zv::testing::task_of("karaoke.analyze", std::move(body), true));
    EXPECT_TRUE(id.ok());
    JobView end;
    EXPECT_TRUE(eventually([&] {
      // The comma copies the matching view into `end` before yielding true, so the state that was
      // tested and the view handed back come from the same snapshot.
      for (const JobView& v : jobs_->list_snapshot())
        if (v.id == id.value() && !job_state_unfinished(v.state)) return end = v, true;
      return false;
    }));
    return end;
  }
  std::vector<std::string> warnings(std::int64_t id) {
    std::vector<std::string> out;
    // Held in a named vector, because a range-for straight over value() could be left with a
    // reference into a result that is already gone.
    const std::vector<LogEntry> entries = job_log_list(*store_, id).value();
    for (const LogEntry& e : entries)
      if (e.level == LogLevel::Warn) out.push_back(e.code);
    return out;
  }

  testing::KaraokeDirs k_;
  StoreHandle store_;
  zv::testing::Events events_;
  std::shared_ptr<JobManager> jobs_;
};

TEST_F(Transcribe, VoiceIsTheMeanOfBothChannelsAt16kHz) {
  // The first case is one second at 44,100 Hz, so 16,000 samples come out, each (0.5 - 0.5) × 0.5
  // = 0. The others are already at 16,000 Hz and keep their count. Two whole blocks end with a
  // read of 0 frames, 8192 + 7 with a read of 7, and (0.5 + 0.25) × 0.5 gives 0.375.
  const struct {
    const char* name;
    std::vector<float> samples;
    std::uint32_t rate;
    std::size_t voice_samples;
    float value;  // every voice sample
  } cases[] = {
      {"opposite phase is silent", constant(44100, 0.5f, -0.5f), 44100, 16000, 0.0f},
      {"whole blocks", constant(2 * 8192, 0.5f, 0.25f), 16000, 2 * 8192, 0.375f},
      {"a short last block", constant(8192 + 7, -0.5f, -0.25f), 16000, 8192 + 7, -0.375f},
  };
  for (const auto& c : cases) {
    const fs::path sep = k_.data() / "sep";
    testing::write_float_wav(sep / "vocals.wav", c.samples, c.rate);
    // All cases write the same file. The last one is shorter than the one before, 8,199 samples
    // after 16,384, so its size check also shows that old content is cut off.
    const fs::path voice = k_.data() / "voice.f32";
    const JobView end = run([&](JobHandle& job) { return karaoke_write_voice(job, sep, voice); });
    ASSERT_EQ(end.state, JobState::Done) << c.name;
    const auto voice_samples = floats_of(bytes_of(voice));
    ASSERT_EQ(voice_samples.size(), c.voice_samples) << c.name;
    // 97 shares no factor with the power-of-two block and buffer sizes, so the samples looked at
    // fall on changing offsets within them.
    for (std::size_t i = 0; i < voice_samples.size(); i += 97)
      ASSERT_NEAR(voice_samples[i], c.value, 1e-6) << c.name << " sample " << i;
  }
}

TEST_F(Transcribe, TheRequestNamesTheModelFolderAndTheLanguage) {
  AnalyzeRequest r;
  r.language = "fr";
  auto v = transcribe_request_json(k_.state, "whisper-small", "/w/voice.f32", r, 4, "cpu");
  ASSERT_TRUE(v.ok());
  // The whole text is compared, so the member order counts as well as the values. The voice file
  // need not exist: only the text of its path is used.
  EXPECT_EQ(json_write(v.value()),
            R"({"cmd":"transcribe","device":"cpu","input":"/w/voice.f32","language":"fr",)"
            R"("modelDir":")" +
                (k_.data() / "ai-models" / "whisper-small").string() + R"(","threads":4})");
  r.language.reset();
  // The byte 0xff never occurs in UTF-8, so the path has no JSON form and the request is refused
  // before any worker could see it.
  auto bad = transcribe_request_json(k_.state, "whisper-small", "/w/\xff.f32", r, 4, "cpu");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, "io.error");
}

TEST_F(Transcribe, TheAnswerMustHoldAWordList) {
  // An empty word list is a valid answer. A device that is missing or not a string falls back to
  // the one asked for, while a missing list, a list of another type, a word without its end or a
  // word whose text is a number refuses the whole answer.
  const struct {
    const char* result;
    bool ok;
    const char* device;
  } cases[] = {
      {R"({"words":[{"w":" mi","s":0.5,"e":1.0}],"device":"cuda"})", true, "cuda"},
      {R"({"words":[],"device":"cuda"})", true, "cuda"},
      {R"({"words":[]})", true, "asked"},
      {R"({"words":[],"device":3})", true, "asked"},
      {R"({"device":"cpu"})", false, ""},
      {R"({"words":null})", false, ""},
      {R"({"words":{}})", false, ""},
      {R"({"words":[{"w":"x","s":1}]})", false, ""},
      {R"({"words":[{"w":1,"s":1,"e":2}]})", false, ""},
  };
  for (const auto& c : cases) {
    // Each text is valid JSON, so a refusal comes from the shape check and not from the parser.
    auto t = transcription_from_result(json_parse(c.result).value(), "asked");
    ASSERT_EQ(t.ok(), c.ok) << c.result;
    if (t.ok())
      EXPECT_EQ(t.value().device, c.device) << c.result;
    else
      EXPECT_EQ(t.error().code, "ai.badResponse") << c.result;
  }
}

TEST_F(Transcribe, OutOfMemoryOnTheGraphicsCardRunsOnceMoreOnTheProcessor) {
  const fs::path runtime = k_.data() / "ai-runtime";
  std::string info = zv::testing::runtime_json();
  // 12 is the length of "cuda":false with its quotes. If the fixture's text no longer held it,
  // find would give npos and replace would throw.
  info.replace(info.find("\"cuda\":false"), 12, "\"cuda\":true");
  const fs::path sep = k_.data() / "sep";
  testing::write_float_wav(sep / "vocals.wav", constant(1000, 0.5f, 0.5f));
  const fs::path requests = k_.data() / "requests.txt";
  // `runs` counts worker starts. With the card, the first request fails and a second one follows;
  // without it the first request already says "cpu", so the same error is final and no warning is
  // logged.
  const struct {
    const char* name;
    bool cuda;
    const char* cpu_answer;
    std::size_t runs;
    const char* outcome;  // the device, or the error code
    std::vector<std::string> warnings;
  } cases[] = {
      {"cuda, then cpu",
       true,
       R"({"event":"result","words":[{"w":" do","s":0,"e":0.5}]})",
       2,
       "cpu",
       {"ai.fallbackCpu"}},
      {"cuda, then cpu out of memory too",
       true,
       R"({"event":"error","code":"ai.outOfMemory","detail":"x"})",
       2,
       "ai.outOfMemory",
       {"ai.fallbackCpu"}},
      {"cpu out of memory: no rerun",
       false,
       R"({"event":"error","code":"ai.outOfMemory","detail":"x"})",
       1,
       "ai.outOfMemory",
       {}},
  };
  for (const auto& c : cases) {
    // The script appends, so lines of the previous case would otherwise be counted too. Removing a
    // file that isn't there is no error.
    fs::remove(requests);
    zv::testing::write_text(runtime / "runtime.json", c.cuda ? info : zv::testing::runtime_json());
    zv::testing::script_interpreter(runtime, "IFS= read -r req; printf '%s\\n' \"$req\" >> '" +
                                                 requests.string() +
                                                 "'\n"
                                                 "case \"$req\" in *'\"device\":\"cuda\"'*) echo "
                                                 "'{\"event\":\"error\",\"code\":\"ai.outOfMemory\","
                                                 "\"detail\":\"CUDA out of memory\"}';; *) echo '" +
                                                 c.cpu_answer + "';; esac\n");
    // Stays empty when the transcription fails, as the macro returns the error first; the job then
    // ends with that error. This is what the checks below branch on.
    std::optional<Transcription> heard;
    const fs::path work = k_.data() / "work";
    fs::create_directories(work);
    const JobView end = run([&](JobHandle& job) -> AppResult<void> {
      ZV_TRY_ASSIGN(Transcription t, karaoke_transcribe(work, job, sep, k_.state, "whisper-small", {}));
      heard = std::move(t);
      return Ok{};
    });
    std::vector<std::string> lines;
    std::istringstream in(zv::testing::file_text(requests));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Must stop the test on a mismatch, because lines.back() below needs at least one line.
    ASSERT_EQ(lines.size(), c.runs) << c.name;
    EXPECT_NE(lines.back().find("\"device\":\"cpu\""), std::string::npos) << c.name;
    if (heard) {
      // The script's answer names no device, so "cpu" here is the device of the second request,
      // not the "cuda" first chosen.
      EXPECT_EQ(heard->device, c.outcome) << c.name;
      EXPECT_EQ(heard->words, (std::vector<Word>{{" do", 0.0, 0.5}})) << c.name;
    } else {
      ASSERT_TRUE(end.error) << c.name;
      EXPECT_EQ(end.error->code, c.outcome) << c.name;
    }
    // Checked for success and failure alike: the fallback is logged once, even when the second run
    // fails as well.
    EXPECT_EQ(warnings(end.id), c.warnings) << c.name;
  }
}

}  // namespace
}  // namespace zv::karaoke
