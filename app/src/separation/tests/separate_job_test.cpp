// The separation job inside a job manager: a venv of Debian's python3 as the runtime, the real worker
// with the band-splitting test model, a source of four tones written by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

#include "app/src/ai/tests/runtime_fixture.h"
#include "app/src/jobs/tests/job_fixture.h"
#include "app/src/separation/results.h"
#include "app/src/separation/separate_job.h"
#include "app/src/separation/tests/separation_test_data.h"
#include "app/src/store/jobs_db.h"
#include "testing/needs_test_hooks.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::file_text;

using testing::amplitude;
using testing::kTones;
constexpr int kFrames = testing::kToneFrames;

class SeparateJob : public ::testing::Test {
 protected:
  // The ASSERT lines end only SetUp on failure, and gtest then skips the test body but still runs
  // TearDown. The order of the steps matters: the environment variable is set before the models
  // are installed, and the song and the store exist before the job manager starts.
  void SetUp() override {
    ZV_NEEDS_TEST_HOOKS(
        "the test models' table of ZORVANE_TEST_MODEL_HUB, built with the test models of ZV_TEST_MODELS_DIR");
    ::setenv("ZORVANE_TEST_MODEL_HUB", "http://127.0.0.1:9", 1);  // the test models' table
    // The same path as state_ was built with, so the job finds the venv created here.
    runtime_ = dir_.path() / "ai-runtime";
    ASSERT_TRUE(testing::debian_venv(runtime_, ZV_PYTHON, true));
    testing::write_text(runtime_ / "runtime.json", testing::runtime_json());
    // install_test_models walks the model table in force, which is the test table only while the
    // variable above is set.
    testing::install_test_models(dir_.path() / "ai-models", fs::path(ZV_TEST_MODELS_DIR) / "hub");
    const std::vector<float> samples = testing::four_tones();
    // Kept so that the first test can compare the sum of the stems with what went in.
    source_ = samples;
    const auto wav = audio::wav_bytes_stereo(44100, audio::ExportFormat::Float32, samples).value();
    std::ofstream(dir_.path() / "song.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));

    auto s = open_database(dir_.path() / "zorvane.db");
    ASSERT_TRUE(s.ok());
    store_ = s.value();
    auto m = JobManager::start(store_, 2, events_.sink(), nullptr);
    ASSERT_TRUE(m.ok());
    jobs_ = m.value();
  }
  // Runs before the fixture's members are destroyed, so no job thread is still using the store,
  // the event sink or the folder when they go.
  void TearDown() override {
    testing::wait_threads_gone(jobs_);
    ::unsetenv("ZORVANE_TEST_MODEL_HUB");
  }

  // Each request names the same song and the same hash, so two requests for one model meet in the
  // same result folder. The 4000 is the song's length in milliseconds: 176400 frames at 44100 Hz.
  SeparateRequest request(const char* model, Preset preset) {
    return SeparateRequest{(dir_.path() / "song.wav").string(), sha_, "Song", 4000, model, preset};
  }
  // Builds the job, queues it and polls the manager's snapshot until the job has left its
  // unfinished states, whether it succeeded or not. The caller checks which end state it was.
  JobView run(const SeparateRequest& r) {
    // A fixed machine description, so that the plan does not vary with the processor and memory of
    // the host running the test.
    auto task = ai_separate_job_spec(state_, r, [] { return PlanMachine{2, false}; });
    EXPECT_TRUE(task.ok()) << (task.ok() ? "" : job_error_serialize(task.error()));
    auto id = jobs_->enqueue(std::move(task).value());
    JobView out;
    EXPECT_TRUE(eventually(
        [&] {
          // The comma expression copies the finished view into out and then yields true, which
          // ends the polling.
          for (const JobView& v : jobs_->list_snapshot())
            if (v.id == id.value() && !job_state_unfinished(v.state)) return out = v, true;
          return false;
        },
        std::chrono::seconds(120)));
    // After a timeout this is still a default JobView, and the EXPECT above has already failed the
    // test.
    return out;
  }
  // The entries the job manager itself logs start with "jobs." and are dropped, so a test can
  // compare the separation's own codes exactly.
  std::vector<std::string> codes(std::int64_t id) {
    std::vector<std::string> out;
    const std::vector<LogEntry> log = job_log_list(*store_, id).value();
    for (const LogEntry& e : log)
      if (!e.code.starts_with("jobs.")) out.push_back(e.code);
    return out;
  }

  // Declared before state_, whose initializer calls dir_.path(), and so also destroyed after it.
  testing::TempDir dir_;
  fs::path runtime_;
  AiState state_ = ai_state_new(AiRuntimeState{dir_.path() / "ai-runtime", ChangeNotifier()});
  // 64 hexadecimal digits. The first 16 of them, 0011223344556677, begin the name of the result
  // folder.
  std::string sha_ = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  std::vector<float> source_;
  StoreHandle store_;
  testing::Events events_;
  JobManagerHandle jobs_;
};

TEST_F(SeparateJob, FourTonesIntoFourStemsThenReuse) {
  const JobView end = run(request("htdemucs", Preset::Balanced));
  ASSERT_EQ(end.state, JobState::Done) << (end.error ? job_error_serialize(*end.error) : "");
  const fs::path folder = dir_.path() / "ai-stems" / "0011223344556677-htdemucs";
  EXPECT_FALSE(fs::exists(folder.string() + ".work"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  // The sets must be equal, so a stray file left in the folder fails the test as much as a missing
  // stem does.
  EXPECT_EQ(names, (std::set<std::string>{"bass.wav", "drums.wav", "other.wav", "stems.json", "vocals.wav"}));

  const Separation s = separation_read_stems_json(folder).value();
  // The record keeps this order of stems, which is not the vocals-first order that
  // stems_sort_for_project gives.
  EXPECT_EQ(s.stems, (std::vector<std::string>{"drums", "bass", "other", "vocals"}));
  EXPECT_EQ(s.frames, static_cast<std::uint64_t>(kFrames));
  EXPECT_EQ(s.device, "cpu");
  EXPECT_EQ(s.level, 1);
  EXPECT_EQ(s.dir, folder.string());

  // Each tone in its own stem, and the stems summing to the source.
  const std::vector<std::uint8_t> header = stem_wav_header(8u * kFrames);
  // Indexed like kTones: the 100 Hz tone belongs to bass, 1000 Hz to vocals, 3500 Hz to other and
  // 12000 Hz to drums.
  const char* owner[] = {"bass", "vocals", "other", "drums"};
  std::vector<double> sum(2 * kFrames, 0.0);
  for (const std::string& stem : s.stems) {
    const std::string bytes = file_text(folder / (stem + ".wav"));
    // A header of 68 bytes, then 8 bytes a frame for two 32-bit floats: 68 + 8 * 176400 = 1411268.
    ASSERT_EQ(bytes.size(), 68u + 8u * kFrames) << stem;
    EXPECT_EQ(bytes.substr(0, 68), std::string(header.begin(), header.end())) << stem;
    std::vector<float> x(2 * kFrames);
    // Copied rather than cast, because the samples lie in a buffer of char, and memcpy is the
    // defined way to read them as floats.
    std::memcpy(x.data(), bytes.data() + 68, 8u * kFrames);
    for (std::size_t i = 0; i < x.size(); ++i) sum[i] += x[i];
    for (std::size_t t = 0; t < 4; ++t) {
      // Divided by the source's amplitude of 0.2, so 1.0 means the whole tone. The owner must keep
      // at least 0.18 of amplitude, and the other stems may hold at most 0.01 of it.
      const double a = amplitude(x.data(), kFrames, kTones[t]) / 0.2;
      if (stem == owner[t])
        EXPECT_GE(a, 0.9) << stem << " " << kTones[t];
      else
        EXPECT_LE(a, 0.05) << stem << " " << kTones[t];
    }
  }
  // amplitude() ignores phase, so stems that were all shifted in time would pass the checks above.
  // Comparing sample by sample, over both channels, catches that.
  double worst = 0;
  for (std::size_t i = 0; i < sum.size(); ++i) worst = std::max(worst, std::abs(sum[i] - source_[i]));
  EXPECT_LT(worst, 1e-3);
  EXPECT_EQ(codes(end.id).back(), "ai.separated");

  // fast asks for less: the result serves, nothing is written; max asks for more: a "-q2" folder.
  const auto before = file_text(folder / "stems.json");
  const JobView fast = run(request("htdemucs", Preset::Fast));
  ASSERT_EQ(fast.state, JobState::Done);
  // The list is compared whole: a run that separated again would add its own codes, such as
  // ai.separated.
  EXPECT_EQ(codes(fast.id), std::vector<std::string>{"ai.stemsReused"});
  EXPECT_EQ(file_text(folder / "stems.json"), before);
  EXPECT_FALSE(fs::exists(dir_.path() / "ai-stems" / "0011223344556677-htdemucs-q0"));
}

TEST_F(SeparateJob, RefusalsAndFailures) {
  auto missing = request("htdemucs_6s", Preset::Auto);
  // Only the yaml goes and the weights stay, which is enough for the model to count as missing.
  // The refusal comes while the job is being built, before anything is queued.
  fs::remove(ai_model_dir(state_, "htdemucs_6s") / "htdemucs_6s.yaml");
  auto spec = ai_separate_job_spec(state_, missing, [] { return PlanMachine{}; });
  ASSERT_FALSE(spec.ok());
  EXPECT_EQ(job_error_serialize(spec.error()),
            R"({"code":"ai.modelMissing","params":{"model":"htdemucs_6s"}})");
  // Model ids are matched with their case, so "HTDemucs" is not "htdemucs".
  EXPECT_EQ(ai_separate_job_spec(state_, request("HTDemucs", Preset::Auto), [] { return PlanMachine{}; })
                .error()
                .code,
            "ai.unknownModel");

  // A source that is no audio: the decoder's error, no work folder left.
  std::ofstream(dir_.path() / "song.wav", std::ios::trunc) << "not audio";
  // The request still carries sha_ although the file has changed, and the failure expected here is
  // the decoder's, not one about the hash.
  const JobView bad = run(request("htdemucs", Preset::Balanced));
  ASSERT_EQ(bad.state, JobState::Failed);
  EXPECT_TRUE(bad.error->code.starts_with("audio.")) << bad.error->code;
  EXPECT_FALSE(fs::exists(dir_.path() / "ai-stems" / "0011223344556677-htdemucs.work"));
  EXPECT_TRUE(separations_list(state_).empty());
}

// A worker played by a script over Debian's python3: it logs each request and answers as `mode` says.
void script_worker(const fs::path& runtime, const fs::path& log, const std::string& mode) {
  const fs::path script = runtime / "fake_worker.py";
  // The script reads one JSON request from stdin and answers with JSON lines on stdout, flushed at
  // once so that the progress line arrives before the sleep. Its stem is 800 zero bytes, or 100
  // stereo frames of 32-bit floats. The stems list in the result starts with the number 1, so each
  // answer also tests how an entry that is not a string is treated.
  testing::write_text(script, R"PY(import json, os, sys, time
req = json.loads(sys.stdin.readline())
with open(sys.argv[1], "a") as f:
    f.write(json.dumps(req, sort_keys=True) + "\n")
mode = sys.argv[2]
out = req["outputDir"]
if mode == "oom" and req["device"] == "cuda":
    print(json.dumps({"event": "error", "code": "ai.outOfMemory", "detail": "CUDA out of memory"}), flush=True)
    sys.exit(1)
if mode == "sleep":
    print(json.dumps({"event": "progress", "value": 0.5}), flush=True)
    time.sleep(300)
stems = ["../x"] if mode == "evil" else ["vocals"]
with open(os.path.join(out, "vocals.f32"), "wb") as f:
    f.write(b"\0" * 800)
print(json.dumps({"event": "result", "stems": [1] + stems, "device": req["device"], "sampleRate": 44100}), flush=True)
)PY");
  // The wrapper passes on only the log path and the mode, whatever arguments the job gives the
  // interpreter. With exec, Python takes the place of the shell, so stopping the process the job
  // started stops the worker itself.
  testing::script_interpreter(runtime, "exec '" + std::string(ZV_PYTHON) + "' '" + script.string() + "' '" +
                                           log.string() + "' " + mode + "\n");
}

// The four runs share one result folder and one log, so their order matters: a good result left
// behind by one run could serve the next without any worker starting.
TEST_F(SeparateJob, TheWorkersAnswers) {
  const fs::path log = dir_.path() / "requests.log";
  const fs::path folder = dir_.path() / "ai-stems" / "0011223344556677-htdemucs";
  std::string record = testing::runtime_json(1700000000000, "\"cuda\"");
  // Swaps the 12 characters of "cuda":false, so the runtime claims cuda and the job asks for it
  // first. Should runtime_json stop writing that text, find gives npos and replace throws.
  record.replace(record.find("\"cuda\":false"), 12, "\"cuda\":true");
  testing::write_text(runtime_ / "runtime.json", record);

  // Out of memory on cuda: one more run on cpu, the request otherwise the same.
  script_worker(runtime_, log, "oom");
  const JobView oom = run(request("htdemucs", Preset::Balanced));
  ASSERT_EQ(oom.state, JobState::Done) << (oom.error ? job_error_serialize(*oom.error) : "");
  std::vector<std::string> requests;
  {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) requests.push_back(line);
  }
  // The script appends to the log, so the requests are counted here, before the later runs add
  // theirs.
  ASSERT_EQ(requests.size(), 2u);
  JsonValue first = json_parse(requests[0]).value(), second = json_parse(requests[1]).value();
  EXPECT_EQ(first.find("device")->as_string(), "cuda");
  EXPECT_EQ(second.find("device")->as_string(), "cpu");
  // With the device made equal, the two requests can be compared as whole texts. The script writes
  // its keys sorted, so both lines have the same key order.
  first.set("device", "cpu");
  EXPECT_EQ(json_write(first), json_write(second));
  EXPECT_TRUE(first.find("threads")->is_null());
  const std::vector<std::string> entries = codes(oom.id);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "ai.fallbackCpu"), entries.end());
  const Separation s = separation_read_stems_json(folder).value();
  // The worker answered [1, "vocals"]: the number is dropped and the run still succeeds.
  EXPECT_EQ(s.stems, std::vector<std::string>{"vocals"});
  EXPECT_EQ(s.device, "cpu");
  // The 68 header bytes and the script's 800 bytes of samples.
  EXPECT_EQ(fs::file_size(folder / "vocals.wav"), 868u);
  // Without this the next request would find a finished result and reuse it instead of asking the
  // worker.
  fs::remove_all(folder);

  // A stem name outside the model's list never becomes a path.
  script_worker(runtime_, log, "evil");
  const JobView evil = run(request("htdemucs", Preset::Balanced));
  ASSERT_EQ(evil.state, JobState::Failed);
  // Unlike the number 1, a string that is not one of the model's stems fails the whole job.
  EXPECT_EQ(job_error_serialize(*evil.error), R"({"code":"ai.badResponse","params":{"detail":"stems"}})");
  EXPECT_FALSE(fs::exists(folder.string() + ".work"));
  // Where "../x" would land when joined to a folder directly under ai-stems.
  EXPECT_FALSE(fs::exists(dir_.path() / "ai-stems" / "x.wav"));

  // Cancelled while the worker runs: nothing stays.
  script_worker(runtime_, log, "sleep");
  // Queued by hand, since run() would wait for an end that the sleeping script does not reach for
  // 300 seconds.
  auto task = ai_separate_job_spec(state_, request("htdemucs", Preset::Balanced), [] {
    return PlanMachine{2, false};
  });
  const std::int64_t id = jobs_->enqueue(std::move(task).value()).value();
  // Waits for the separating step, so the cancel reaches a job at work rather than one still
  // queued.
  ASSERT_TRUE(eventually([&] {
    for (const JobView& v : jobs_->list_snapshot())
      if (v.id == id && v.step == "ai.separating") return true;
    return false;
  }));
  ASSERT_TRUE(jobs_->cancel(id).ok());
  ASSERT_TRUE(events_.wait_state(id, JobState::Cancelled));
  EXPECT_FALSE(fs::exists(folder.string() + ".work"));
  EXPECT_TRUE(separations_list(state_).empty());

  // A folder in the way that is no result is replaced.
  testing::write_text(folder / "stale.txt", "x");
  script_worker(runtime_, log, "ok");
  // The folder holds no stems.json, so it does not count as a result to reuse, and the job runs
  // and puts its own folder there.
  ASSERT_EQ(run(request("htdemucs", Preset::Balanced)).state, JobState::Done);
  EXPECT_FALSE(fs::exists(folder / "stale.txt"));
  EXPECT_TRUE(separation_read_stems_json(folder));
}

}  // namespace
}  // namespace zv
