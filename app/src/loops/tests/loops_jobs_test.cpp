// The loop jobs as the job manager runs them, over generated WAV files: what an analysis of a stem
// leaves, how failures leave the folder, the export's file placement in a folder that already holds
// the user's files, and what a failed export leaves of the last-export list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>

#include "app/src/jobs/tests/job_fixture.h"
#include "app/src/loops/analyze_job.h"
#include "app/src/loops/export_files.h"
#include "app/src/loops/export_job.h"
#include "app/src/loops/tests/loops_test_files.h"
#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using loops_test::names;

// Runs analysis and export jobs through a real JobManager, and calls the folder placement and the
// WAV writer directly. The fixture opens a database in a temporary folder, builds the loops state
// with a notifier that counts changes, and starts the manager. run() enqueues a job, polls the
// recorded events until it has finished and waits for the threads to go, so a test can then
// compare files, the change count and the last-export list. Jobs run in one test share all of
// these, so the counts add up.
const std::string kKey = std::string(64, 'e');
constexpr std::uint32_t kJobRate = 44100;

void write_tone(const fs::path& p, std::size_t frames) {
  // Interleaved stereo: frame i takes the samples 2i and 2i + 1, both with the same value.
  std::vector<float> s(2 * frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[2 * i] = s[2 * i + 1] =
        0.5f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / kJobRate));
  const auto bytes = audio::wav_bytes_stereo(kJobRate, audio::ExportFormat::Float32, s).value();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // job opens the file.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Members are destroyed in reverse order: the manager handle goes before the event sink and the
// counter that jobs report to, and the temporary folder goes last.
class LoopJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_database(tmp_ / "zorvane.db").value();
    state_ =
        loops_store_new(tmp_ / "data" / "loops",
                        ChangeNotifier("loops:changed", [this](const std::string& e, const std::string& p) {
                          // Counts only the expected event with a null payload, so a notification
                          // under another name or with other data shows as a missing one.
                          if (e == "loops:changed" && p == "null") ++changed_;
                        }));
    jobs_ = JobManager::start(store_, 2, events_.sink(), nullptr).value();
  }
  void TearDown() override { testing::wait_threads_gone(jobs_); }

  JobView run(JobTask task) {
    const std::int64_t id = jobs_->enqueue(std::move(task)).value();
    JobView last;
    // At most 30,000 waits of 1 ms, about 30 seconds or somewhat more. If the job hasn't finished
    // by then, the default JobView is returned.
    for (int i = 0; i < 30'000; ++i) {
      auto views = events_.of(id);
      if (!views.empty() && !job_state_unfinished(views.back().state)) {
        last = views.back();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The finished event can arrive while threads are still winding down, so wait before the
    // caller reads the shared state.
    testing::wait_threads_gone(jobs_);
    return last;
  }

  testing::TempDir tmp_;
  StoreHandle store_;
  LoopsState state_;
  std::atomic<int> changed_{0};
  testing::Events events_;
  JobManagerHandle jobs_;
};

TEST_F(LoopJobs, StemAnalysisNamesItsFilesAfterTheStem) {
  // 1025 frames are 8 blocks of 128 and one frame over, which makes the 9 peak bytes expected
  // below.
  write_tone(tmp_ / "drums.wav", 1025);
  const JobTask task =
      loops_analyze_job_spec(state_, 7, SourcePath{(tmp_ / "drums.wav").string(), kKey, "drums"});
  EXPECT_EQ(json_write(task.params), R"({"id":7,"stem":"drums"})");
  EXPECT_TRUE(task.pausable);
  // The source mix is the file itself, so the parameters give its stem as null.
  EXPECT_EQ(json_write(loops_analyze_job_spec(state_, 7, SourcePath{"/a.wav", kKey, "mix"}).params),
            R"({"id":7,"stem":null})");

  const JobView end = run(task);
  ASSERT_EQ(end.state, JobState::Done) << (end.error ? apperror_display(*end.error) : "");
  EXPECT_EQ(names(state_.dir), (std::vector<std::string>{kKey + ".drums.json", kKey + ".drums.pk"}));
  EXPECT_EQ(loops_test::read_text(loops_peaks_path(state_, kKey, "drums")).size(), 9u);
  const auto report = loops_read_report(state_, SourcePath{(tmp_ / "drums.wav").string(), kKey, "drums"});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->source, "drums");
  // Exact equality holds only if the duration is the frame count divided by the rate, with no
  // rounding to blocks.
  EXPECT_EQ(report->duration, 1025.0 / kJobRate);
  EXPECT_EQ(changed_.load(), 1);
}

TEST_F(LoopJobs, AnalysisFailuresWriteNothingAndStillNotify) {
  write_tone(tmp_ / "tone.wav", 4410);
  fs::create_directories(tmp_ / "data");
  // A plain file takes the folder's name, so the analysis can decode the tone but can't store
  // anything.
  std::ofstream(tmp_ / "data" / "loops") << "a file where the folder should be";
  const JobView end =
      run(loops_analyze_job_spec(state_, 1, SourcePath{(tmp_ / "tone.wav").string(), kKey, "mix"}));
  ASSERT_EQ(end.state, JobState::Failed);
  EXPECT_EQ(end.error->code, "io.error");
  EXPECT_EQ(changed_.load(), 1);

  // The folder is still blocked, yet the error is about the audio, so the missing source is
  // reported ahead of the folder.
  const JobView missing =
      run(loops_analyze_job_spec(state_, 1, SourcePath{(tmp_ / "none.wav").string(), kKey, "mix"}));
  ASSERT_EQ(missing.state, JobState::Failed);
  EXPECT_EQ(missing.error->code, "audio.openFailed");
  // One more than after the first failure: each failed analysis notifies once.
  EXPECT_EQ(changed_.load(), 2);
}

TEST(ExportFolderPlace, NeverOverAnythingThere) {
  testing::TempDir dest;
  std::ofstream(dest / "kick.wav") << "mine";
  std::ofstream(dest / "kick.wav.part") << "mine too";
  fs::create_symlink(dest / "nowhere", dest / "kick (2).wav");  // dangling: its name is taken all the same
  ExportFolder folder(dest.path());
  const ExportFolder::Writer bytes = [](int fd) { return write_all(fd, std::string_view("\x01\x02\x03")); };
  struct Case {
    std::string name;
    std::string placed;
  };
  // The order matters, as each placed file stays and takes its name. kick.wav and the dangling
  // kick (2).wav are taken, so the first kick gets (3) and the next (4). An empty or blank name
  // falls back to Projet, characters such as / : ? become underscores, and the final dot of snare.
  // is dropped.
  const Case cases[] = {
      {"kick", "kick (3).wav"},  {"kick", "kick (4).wav"}, {"", "Projet.wav"},
      {"   ", "Projet (2).wav"}, {"a/b:c?", "a_b_c_.wav"}, {"snare.", "snare.wav"},
  };
  for (const auto& c : cases) {
    auto placed = folder.place(c.name, bytes);
    ASSERT_TRUE(placed.ok()) << c.name << ": " << apperror_display(placed.error());
    EXPECT_EQ(placed.value(), dest.path() / c.placed) << c.name;
    EXPECT_EQ(loops_test::read_text(placed.value()), "\x01\x02\x03");
  }
  EXPECT_EQ(loops_test::read_text(dest / "kick.wav"), "mine");
  EXPECT_EQ(loops_test::read_text(dest / "kick.wav.part"), "mine too");
  // The full listing also shows that no temporary is left behind: the one .part file is the
  // user's.
  EXPECT_EQ(names(dest.path()), (std::vector<std::string>{"Projet (2).wav", "Projet.wav", "a_b_c_.wav",
                                                          "kick (2).wav", "kick (3).wav", "kick (4).wav",
                                                          "kick.wav", "kick.wav.part", "snare.wav"}));

  if (::geteuid() != 0) {  // root writes anywhere
    fs::create_directory(dest / "locked");
    // Without write permission the folder can be entered and listed, but no file can be created in
    // it.
    fs::permissions(dest / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    auto refused = ExportFolder(dest / "locked").place("kick", bytes);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "export.writeFailed");
    EXPECT_FALSE(refused.error().params.at("detail").empty());
    fs::permissions(dest / "locked", fs::perms::owner_all);
  }
  // A destination that doesn't exist gives the same code as one that can't be written.
  auto gone = ExportFolder(dest / "gone").place("kick", bytes);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "export.writeFailed");

  // A writer that fails half way: its error, and neither a file nor its temporary left.
  const auto before = names(dest.path());
  auto failed = folder.place("half", [](int fd) -> AppResult<void> {
    // Some bytes go out before the error, so there is a begun file to clean up.
    ZV_TRY(write_all(fd, std::string_view("RIFF")));
    return zv::Err{app_error_new("export.tooLarge")};
  });
  ASSERT_FALSE(failed.ok());
  // The writer's own error comes back unchanged and isn't turned into export.writeFailed.
  EXPECT_EQ(failed.error(), app_error_new("export.tooLarge"));
  EXPECT_EQ(names(dest.path()), before);
}

TEST(ExportWav, SameBytesAsTheWholeBufferEncoder) {
  testing::TempDir dir;
  // Past one encoding chunk, so that the dither runs on across pieces.
  std::vector<float> s(2 * 50000);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = 0.9f * static_cast<float>(std::sin(0.001 * static_cast<double>(i)));
  for (auto format : {audio::ExportFormat::Pcm16, audio::ExportFormat::Pcm24, audio::ExportFormat::Float32}) {
    const fs::path p = dir / "x.wav";
    // The same path serves all three formats. Without O_TRUNC the longer Pcm24 file could leave
    // its tail behind a shorter one.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_wav_stereo(fd, kJobRate, format, s).ok());
    ::close(fd);
    const auto want = audio::wav_bytes_stereo(kJobRate, format, s).value();
    EXPECT_EQ(loops_test::read_text(p), std::string(want.begin(), want.end()))
        << audio::export_format_name(format);
  }
}

TEST_F(LoopJobs, FailedExportKeepsTheLastListAndSaysNothing) {
  write_tone(tmp_ / "tone.wav", kJobRate);
  fs::create_directories(tmp_ / "out");
  // The list is reached through a pointer that the job's state shares, and this earlier entry
  // would show if a failed export cleared or replaced it.
  state_.last_export->paths = {tmp_ / "earlier.wav"};
  ExportRequest req;
  req.path = (tmp_ / "tone.wav").string();
  req.options.kind = SliceKind::Shot;
  // The tone lasts one second, so a slice from 2.0 to 3.0 holds no audio and the export ends with
  // no file.
  req.options.slices = {{2.0, 3.0, "after the end"}};
  req.options.dest = (tmp_ / "out").string();
  const JobView end = run(loops_export_job_spec(state_, req).value());
  ASSERT_EQ(end.state, JobState::Failed);
  EXPECT_EQ(*end.error, app_error_new("loops.nothingWritten"));
  EXPECT_EQ(state_.last_export->paths, (std::vector<fs::path>{tmp_ / "earlier.wav"}));
  // A failed export doesn't notify, unlike a failed analysis, since the list hasn't changed.
  EXPECT_EQ(changed_.load(), 0);
  EXPECT_TRUE(names(tmp_ / "out").empty());

  // Given with the later start first. The export goes by ascending start, so two at 0.1 comes
  // before one at 0.2 in the list.
  req.options.slices = {{0.2, 0.5, "one"}, {0.1, 0.6, "two"}};
  const JobView done = run(loops_export_job_spec(state_, req).value());
  ASSERT_EQ(done.state, JobState::Done) << (done.error ? apperror_display(*done.error) : "");
  EXPECT_EQ(state_.last_export->paths,
            (std::vector<fs::path>{tmp_ / "out" / "two.wav", tmp_ / "out" / "one.wav"}));
  EXPECT_EQ(changed_.load(), 1);
  EXPECT_EQ(done.progress, 1.0);
  EXPECT_FALSE(done.step);
}

}  // namespace
}  // namespace zv
