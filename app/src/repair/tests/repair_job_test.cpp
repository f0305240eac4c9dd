// The repair job as the job manager runs it, over generated WAV files: the run folder it leaves, its
// log and progress, its failures (which leave no run behind) and "repair:changed" once per run.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>

#include "app/src/jobs/job_kinds.h"
#include "app/src/jobs/tests/job_fixture.h"
#include "app/src/repair/repair_job.h"
#include "app/src/repair/repair_runs.h"
#include "app/src/store/jobs_db.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;

// Runs repair jobs inside the test process, through a real job manager and database in a temporary
// folder, and checks validation on its own at the end. The write_ helpers make the input; start
// turns it into a job for the manager, finish waits for the last view and for the job threads to
// go, and only then do the tests read the run folder, the log and changed_. Every job uses the one
// hash below, 16 + 48 = 64 lower-case hex digits, so runs() sees the folders of all jobs of a
// test.
const std::string kJobSha = "89abcdef01234567" + std::string(48, 'c');
constexpr std::uint32_t kRate = 48000;

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_wav(const fs::path& p, const std::vector<float>& samples) {
  const auto bytes = audio::wav_bytes_stereo(kRate, audio::ExportFormat::Float32, samples).value();
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Stereo float WAV: a quiet 440 Hz tone, with a click every half second when asked.
void write_tone(const fs::path& p, double seconds, bool clicks) {
  // Zero seconds gives a WAV with a header and no frame, which the failure test uses as its empty
  // file.
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    float x = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate));
    // At 48000 Hz this holds for frames 12000, 36000, 60000 and so on: the first click is at 0.25
    // s, and ten seconds hold twenty. One frame jumps to 0.9 in both channels.
    if (clicks && i % (kRate / 2) == kRate / 4) x = 0.9f;
    s[2 * i] = x;
    s[2 * i + 1] = x;
  }
  write_wav(p, s);
}

// White noise from a fixed seed: broadband, so nothing stands out at the mains frequencies.
void write_noise(const fs::path& p, double seconds) {
  std::vector<float> s(static_cast<std::size_t>(seconds * kRate) * 2);
  std::uint32_t x = 12345;
  for (auto& v : s) {
    // The unsigned product wraps at 2^32, so the sequence is the same on each run. The upper 24
    // bits divided by 2^24 lie in [0, 1), which the next line turns into samples from -0.025 to
    // just under 0.025.
    x = x * 1664525u + 1013904223u;
    v = (static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * 0.05f;
  }
  write_wav(p, s);
}

RepairSettings clicks_only() {
  RepairSettings s;
  s.clicks = {true, 0.5f};
  return s;
}

class RepairJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_database(tmp_ / "zorvane.db").value();
    state_ = repairs_state_new(
        tmp_.path(), ChangeNotifier("repair:changed", [this](const std::string& e, const std::string& p) {
          // Counts only events with the payload "null", so one sent with other contents shows up
          // as a missing change. The counter is atomic because job threads can raise it while the
          // test thread reads it.
          if (e == "repair:changed" && p == "null") ++changed_;
        }));
    jobs_ = JobManager::start(store_, 2, events_.sink(), nullptr).value();
  }
  // The notifier's callback holds this and the events go to events_, so no job thread may be left
  // when the members are destroyed.
  void TearDown() override { testing::wait_threads_gone(jobs_); }

  std::int64_t start(const fs::path& audio, RepairSettings settings) {
    auto task =
        repair_process_job_spec(state_, RepairRequest{audio.string(), kJobSha, "prise", std::move(settings)});
    EXPECT_TRUE(task.ok()) << apperror_display(task.error());
    return jobs_->enqueue(std::move(task).value()).value();
  }
  // The job's final view.
  JobView finish(std::int64_t id) {
    JobView last;
    EXPECT_TRUE(wait_for([&] {
      auto views = events_.of(id);
      // The view is taken only from a job that has ended; no view yet means that the job has not
      // reported anything so far.
      if (views.empty() || job_state_unfinished(views.back().state)) return false;
      last = views.back();
      return true;
    }));
    // The last view can arrive while the job's thread is still winding up. Waiting here lets the
    // callers read changed_ and list the run folder without racing against it.
    testing::wait_threads_gone(jobs_);
    return last;
  }
  static bool wait_for(const std::function<bool()>& done) {
    // 30,000 sleeps of at least 1 ms make a limit of 30 seconds or more.
    for (int i = 0; i < 30'000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::vector<LogEntry> log(std::int64_t id) { return job_log_list(*store_, id).value(); }
  std::vector<fs::path> runs() {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error_code overload a folder that does not exist gives an empty list, which the
    // failure tests take as "no run left".
    for (const auto& e : fs::directory_iterator(repair_file_folder(state_, kJobSha), ec))
      out.push_back(e.path());
    return out;
  }

  // Declared first and so destroyed last: the database and the run folders lie in it. jobs_ comes
  // last for the opposite reason, as it uses the store and the events above it.
  testing::TempDir tmp_;
  StoreHandle store_;
  RepairsState state_;
  std::atomic<int> changed_{0};
  testing::Events events_;
  JobManagerHandle jobs_;
};

TEST_F(RepairJobs, ClicksOnlyLeavesOneCompleteRun) {
  write_tone(tmp_ / "a.wav", 10, true);
  const auto id = start(tmp_ / "a.wav", clicks_only());
  const JobView end = finish(id);
  ASSERT_EQ(end.state, JobState::Done) << (end.error ? apperror_display(*end.error) : "");
  EXPECT_EQ(changed_.load(), 1);

  const auto folders = runs();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(std::regex_match(folders[0].filename().string(), std::regex("[0-9]+-[0-9a-f]{4}")))
      << folders[0];
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folders[0])) files.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before they are compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"removed.wav", "repair.json", "repaired.wav"}));

  for (const char* name : {"repaired.wav", "removed.wav"}) {
    const auto bytes = read_bytes(folders[0] / name);
    ASSERT_EQ(bytes.size(), 68u + 480000u * 8) << name;
    const auto header = audio::wav_header_stereo(kRate, audio::ExportFormat::Float32, 480000u * 8);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin())) << name;
  }

  const auto json = read_bytes(folders[0] / "repair.json");
  const std::string text(json.begin(), json.end());
  EXPECT_EQ(text.rfind("{\n  \"sourceSha256\": ", 0), 0u) << text;
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\n  \"dir\": \"\"\n}"), std::string::npos) << text;
  const RepairResult result = repair_result_from_json(text).value();
  EXPECT_FALSE(result.stats.mains);
  EXPECT_FALSE(result.stats.noise_db);
  EXPECT_FALSE(result.stats.no_hum);
  EXPECT_GE(result.stats.clicks, 10u);  // twenty clicks went in
  EXPECT_EQ(result.frames, 480000u);
  EXPECT_EQ(result.sample_rate, kRate);
  EXPECT_EQ(result.source_name, "prise");
  EXPECT_EQ(result.settings, clicks_only());
  // The stored text has an empty dir, as checked above; reading the latest result is what fills in
  // the folder's path.
  EXPECT_EQ(repair_latest_result(state_, kJobSha)->dir, folders[0].string());

  const auto entries = log(id);
  const LogEntry* done = nullptr;
  for (const auto& e : entries) done = e.code == "repair.done" ? &e : done;
  ASSERT_NE(done, nullptr);
  const auto& params = done->params;
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params.at("clicks"), std::to_string(result.stats.clicks));
  EXPECT_EQ(params.at("crackle"), "0");
  EXPECT_TRUE(std::regex_match(params.at("removed"), std::regex("-?[0-9]+\\.[0-9]"))) << params.at("removed");

  // No listening pass for clicks alone: every step is the processing pass's.
  bool repairing = false;
  for (const auto& v : events_.of(id)) {
    if (v.step) {
      EXPECT_EQ(*v.step, "repair.repairing");
    }
    repairing = repairing || (v.step && *v.step == "repair.repairing");
  }
  EXPECT_TRUE(repairing);
  EXPECT_EQ(end.progress, 1.0);
}

TEST_F(RepairJobs, FailuresLeaveNoRunBehind) {
  write_tone(tmp_ / "ten.wav", 10, false);
  write_tone(tmp_ / "empty.wav", 0, false);
  {
    // More audio than a float WAV may hold, in a sparse file that takes no room: silence all along.
    auto bytes = audio::wav_header_stereo(kRate, audio::ExportFormat::Float32, 0xFFFFFFF0u);
    // The stream is a temporary and closes at the end of the statement, so the header is on file
    // before the resize.
    std::ofstream(tmp_ / "huge.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The size matches what the header states, 0xFFFFFFF0 = 4,294,967,280 data bytes, so the
    // length is the only thing wrong with the file. At 8 bytes a frame that is 536,870,910 frames,
    // the number the error has to carry.
    fs::resize_file(tmp_ / "huge.wav", 68 + 0xFFFFFFF0ull);
  }
  RepairSettings noise_far = clicks_only();
  noise_far.clicks.on = false;
  noise_far.noise = {true, 10.0f, 0.5f};
  noise_far.noise_sample = std::pair{100.0, 101.0};
  // Clicks give the job its work, while noise at 0 dB asks for no listening pass. The sample from
  // 1 to 2 s lies well inside the file, yet the run has to end in repair.sampleEmpty.
  RepairSettings sample_unused = clicks_only();
  sample_unused.noise = {true, 0.0f, 0.5f};
  sample_unused.noise_sample = std::pair{1.0, 2.0};

  struct Case {
    const char* what;
    fs::path file;
    RepairSettings settings;
    AppError error;
  };
  const Case cases[] = {
      {"no frame", tmp_ / "empty.wav", clicks_only(), app_error_new("audio.unsupported", "aucun son")},
      {"sample beyond the end", tmp_ / "ten.wav", noise_far, app_error_new("repair.sampleEmpty")},
      {"sample without a listening pass", tmp_ / "ten.wav", sample_unused,
       app_error_new("repair.sampleEmpty")},
      {"stated length past the limit", tmp_ / "huge.wav", clicks_only(),
       apperror_add_param_u64(app_error_new("export.tooLarge"), "frames", 0xFFFFFFF0u / 8)},
  };
  int runs_so_far = 0;
  for (const auto& c : cases) {
    const JobView end = finish(start(c.file, c.settings));
    ++runs_so_far;
    EXPECT_EQ(end.state, JobState::Failed) << c.what;
    ASSERT_TRUE(end.error) << c.what;
    EXPECT_EQ(*end.error, c.error) << c.what << ": " << apperror_display(*end.error);
    EXPECT_TRUE(runs().empty()) << c.what;
    EXPECT_EQ(changed_.load(), runs_so_far) << c.what;
  }
}

TEST_F(RepairJobs, CancelInTheProcessingPassRemovesTheRun) {
  write_tone(tmp_ / "a.wav", 10, true);
  std::atomic<bool> asked{false};
  events_.on_event([&](const JobView& v) {
    // The step is reported in many views; exchange lets only the first one cancel. The handler is
    // set before the job starts so that it misses no view, and it refers to a local, which finish
    // protects by waiting for the job threads.
    if (v.step && *v.step == "repair.repairing" && !asked.exchange(true)) (void)jobs_->cancel(v.id);
  });
  const JobView end = finish(start(tmp_ / "a.wav", clicks_only()));
  EXPECT_EQ(end.state, JobState::Cancelled);
  EXPECT_TRUE(asked.load());
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(changed_.load(), 1);
}

TEST_F(RepairJobs, HumAutoWithoutHumWarnsAndGoesOn) {
  write_noise(tmp_ / "a.wav", 10);
  RepairSettings s;
  // Only hum is on, so the run must still end as done with its one stage dropped, rather than fail
  // for want of work.
  s.hum = {true, Mains::Auto, 4};
  const auto id = start(tmp_ / "a.wav", s);
  const JobView end = finish(id);
  ASSERT_EQ(end.state, JobState::Done) << (end.error ? apperror_display(*end.error) : "");
  int warnings = 0;
  for (const auto& e : log(id)) warnings += e.code == "repair.noHum" && e.level == LogLevel::Warn;
  EXPECT_EQ(warnings, 1);
  const auto result = repair_latest_result(state_, kJobSha);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->stats.no_hum);
  EXPECT_FALSE(result->stats.mains);
  bool listened = false;
  // Finding the mains frequency takes a listening pass, unlike the clicks-only run above.
  for (const auto& v : events_.of(id)) listened = listened || (v.step && *v.step == "repair.listening");
  EXPECT_TRUE(listened);
}

TEST(RepairValidation, BoundsStagesThatAreOffAndTheWorkTest) {
  using Edit = std::function<void(RepairRequest&)>;
  struct Case {
    const char* what;
    Edit edit;
    const char* code;  // nullptr: valid
  };
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Each case changes one valid request, so the edit alone decides the answer. Several sit right
  // at a bound: 12 harmonics pass and 0 do not, a cutoff of 150 passes and 150.01 does not. The
  // path-like sha256 has 15 + 49 = 64 characters, the right length, so it is refused for what it
  // contains. Changing only the case of the letters is refused as well.
  const Case cases[] = {
      {"clicks alone", [](RepairRequest&) {}, nullptr},
      {"harmonics 1", [](RepairRequest& r) { r.settings.hum.harmonics = 1; }, nullptr},
      {"harmonics 12", [](RepairRequest& r) { r.settings.hum.harmonics = 12; }, nullptr},
      {"harmonics 0", [](RepairRequest& r) { r.settings.hum.harmonics = 0; }, "repair.invalid"},
      {"cutoff 150",
       [](RepairRequest& r) {
         r.settings.rumble = {true, 150.0f};
       },
       nullptr},
      {"cutoff 150.01", [](RepairRequest& r) { r.settings.rumble.cutoff_hz = 150.01f; }, "repair.invalid"},
      {"fromHz 12000", [](RepairRequest& r) { r.settings.hiss.from_hz = 12000.0f; }, nullptr},
      {"fromHz 500, hiss off", [](RepairRequest& r) { r.settings.hiss.from_hz = 500.0f; }, "repair.invalid"},
      {"sensitivity not a number", [](RepairRequest& r) { r.settings.crackle.sensitivity = std::nanf(""); },
       "repair.invalid"},
      {"reduction infinite", [](RepairRequest& r) { r.settings.noise.reduction_db = inf; }, "repair.invalid"},
      {"noise sensitivity 1.0001", [](RepairRequest& r) { r.settings.noise.sensitivity = 1.0001f; },
       "repair.invalid"},
      {"hiss reduction 30.5", [](RepairRequest& r) { r.settings.hiss.reduction_db = 30.5f; },
       "repair.invalid"},
      {"sample end infinite",
       [](RepairRequest& r) {
         r.settings.noise_sample = std::pair{1.0, 1.0 / 0.0};
       },
       "repair.invalid"},
      {"upper-case sha256",
       [](RepairRequest& r) {
         for (auto& c : r.sha256) c = static_cast<char>(std::toupper(c));
       },
       "repair.invalid"},
      {"sha256 that climbs out",
       [](RepairRequest& r) { r.sha256 = "../../../../etc" + std::string(49, '0'); }, "repair.invalid"},
      {"noise on at 0 dB alone",
       [](RepairRequest& r) {
         r.settings.clicks.on = false;
         r.settings.noise = {true, 0.0f, 0.5f};
       },
       "repair.nothingToDo"},
      {"hiss on at 0 dB alone",
       [](RepairRequest& r) {
         r.settings.clicks.on = false;
         r.settings.hiss.on = true;
         r.settings.hiss.reduction_db = 0.0f;
         // A sample does not count as work: with hiss at 0 dB and nothing else on, the request is
         // still refused.
         r.settings.noise_sample = std::pair{0.0, 1.0};
       },
       "repair.nothingToDo"},
      {"hum alone",
       [](RepairRequest& r) {
         r.settings.clicks.on = false;
         r.settings.hum.on = true;
       },
       nullptr},
  };
  for (const auto& c : cases) {
    RepairRequest r{"/m/a.wav", kJobSha, "a", clicks_only()};
    c.edit(r);
    auto v = repair_validate(r);
    if (!c.code) {
      EXPECT_TRUE(v.ok()) << c.what << ": " << apperror_display(v.error());
    } else {
      ASSERT_FALSE(v.ok()) << c.what;
      EXPECT_EQ(v.error(), app_error_new(c.code)) << c.what;
    }
    // A retry rebuilds exactly what validates.
    auto rebuilt = repair_job_from_params(RepairsState{}, repair_request_to_value(r));
    // Holds for both kinds of refusal: a request with nothing to do cannot be rebuilt either, just
    // like one with a value out of range.
    EXPECT_EQ(rebuilt.has_value(), c.code == nullptr) << c.what;
    if (rebuilt) {
      EXPECT_EQ(rebuilt->kind, "repair.process");
      EXPECT_TRUE(rebuilt->pausable);
      // The parameters survive the round trip unchanged, so a retry of a retry starts from the
      // same request.
      EXPECT_EQ(rebuilt->params, repair_request_to_value(r));
    }
  }
}

}  // namespace
}  // namespace zv
