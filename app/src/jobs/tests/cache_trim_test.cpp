#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/src/core/dir_walk.h"
#include "app/src/jobs/cache_trim.h"
#include "app/src/jobs/tests/job_fixture.h"
#include "app/src/store/jobs_db.h"

namespace zv {
namespace {

using namespace std::chrono_literals;
using testing::Events;
using testing::TempDir;

namespace fs = std::filesystem;

// A file of `size` bytes whose modification time is `age_s` seconds after the epoch (older = smaller).
void make_file(const fs::path& p, std::size_t size, long age_s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  const timespec times[2] = {{age_s, 0}, {age_s, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class CacheTrim : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_database(dir_ / "zorvane.db").value();
    cache_ = dir_ / "cache";
    ASSERT_TRUE(cache_dir_prepare(cache_));
    // Each reading is 200 ms after the last, so no progress report is throttled away.
    auto ticks = std::make_shared<std::atomic<std::int64_t>>(0);
    MonoClock clock = [ticks] { return MonoInstant(std::chrono::milliseconds(200 * ++*ticks)); };
    jobs_ = JobManager::start(store_, 2, events_.sink(), nullptr, clock).value();
  }
  void TearDown() override { testing::wait_threads_gone(jobs_); }
  std::vector<LogEntry> run(std::uint64_t target) {
    const auto id = jobs_->enqueue(cache_trim_job_spec(cache_, target)).value();
    EXPECT_TRUE(events_.wait_state(id, JobState::Done));
    last_id_ = id;
    return job_log_list(*store_, id).value();
  }
  static const LogEntry* find(const std::vector<LogEntry>& log, const std::string& code) {
    for (const auto& e : log) {
      if (e.code == code) return &e;
    }
    return nullptr;
  }

  TempDir dir_;
  StoreHandle store_;
  fs::path cache_;
  Events events_;
  JobManagerHandle jobs_;
  std::int64_t last_id_ = 0;
};

TEST_F(CacheTrim, DeletesOldestFirstUntilTheTarget) {
  make_file(cache_ / "peaks" / "old.bin", 400, 1000);
  make_file(cache_ / "mid.bin", 300, 2000);
  make_file(cache_ / "peaks" / "new.bin", 500, 3000);
  const auto log = run(700);
  const LogEntry* summary = find(log, "cache.trimmed");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->params, (std::map<std::string, std::string>{{"bytes", "700"}, {"count", "2"}}));
  EXPECT_FALSE(fs::exists(cache_ / "peaks" / "old.bin"));
  EXPECT_FALSE(fs::exists(cache_ / "mid.bin"));
  EXPECT_TRUE(fs::exists(cache_ / "peaks" / "new.bin"));
  // Progress freed / to free: 400 / 500, then 700 / 500 clamped to 1.
  std::vector<std::pair<double, std::string>> progress;
  for (const auto& v : events_.of(last_id_)) {
    if (v.state == JobState::Running && v.step) progress.emplace_back(v.progress, *v.step);
  }
  EXPECT_EQ(progress, (std::vector<std::pair<double, std::string>>{
                          {0.0, "cache.scanning"}, {0.8, "cache.removing"}, {1.0, "cache.removing"}}));
  EXPECT_EQ(jobs_get_kind_params(*store_, last_id_).value().params, R"({"targetBytes":700})");
}

TEST_F(CacheTrim, TargetZeroEmptiesAndPrunesButKeepsTheRoot) {
  make_file(cache_ / "a" / "b" / "c.bin", 10, 100);
  make_file(cache_ / "d.bin", 10, 200);
  fs::create_directories(cache_ / "empty" / "deeper");
  const auto log = run(0);
  EXPECT_EQ(find(log, "cache.trimmed")->params,
            (std::map<std::string, std::string>{{"bytes", "20"}, {"count", "2"}}));
  EXPECT_TRUE(fs::exists(cache_));
  // Only the mark is left: it is what makes the folder the program's.
  EXPECT_EQ(std::distance(fs::directory_iterator(cache_), fs::directory_iterator()), 1);
  EXPECT_TRUE(cache_dir_marked(cache_));
}

// A cache folder that was there before the program (ZORVANE_HOME naming a folder with a "cache" of its
// own) is never trimmed or cleared; an empty or missing one becomes the program's.
TEST_F(CacheTrim, AnUnmarkedFolderIsLeftWhole) {
  TempDir other;
  const fs::path theirs = other / "cache";
  make_file(theirs / "photos" / "old.jpg", 4000, 100);
  make_file(theirs / "notes.txt", 10, 200);
  EXPECT_FALSE(cache_dir_prepare(theirs));
  EXPECT_FALSE(cache_dir_marked(theirs));

  EXPECT_FALSE(cache_trim_if_needed(*jobs_, theirs, 0).has_value());
  const auto id = jobs_->enqueue(cache_trim_job_spec(theirs, 0)).value();
  ASSERT_TRUE(events_.wait_state(id, JobState::Failed));
  std::optional<AppError> error;
  for (const auto& v : jobs_->list_snapshot())
    if (v.id == id) error = v.error;
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, "cache.foreignFolder");
  EXPECT_EQ(error->params.at("path"), theirs.string());
  EXPECT_EQ(fs::file_size(theirs / "photos" / "old.jpg"), 4000u);
  EXPECT_EQ(fs::file_size(theirs / "notes.txt"), 10u);

  // Empty, or missing: made and marked, then trimmed like any cache of ours.
  fs::create_directories(other / "empty");
  for (const fs::path& p : {other / "empty", other / "missing" / "cache"}) {
    EXPECT_TRUE(cache_dir_prepare(p)) << p;
    EXPECT_TRUE(cache_dir_marked(p)) << p;
  }
  make_file(other / "empty" / "x.bin", 10, 100);
  const auto ok_id = jobs_->enqueue(cache_trim_job_spec(other / "empty", 0)).value();
  ASSERT_TRUE(events_.wait_state(ok_id, JobState::Done));
  EXPECT_FALSE(fs::exists(other / "empty" / "x.bin"));
  EXPECT_TRUE(cache_dir_marked(other / "empty"));
}

// The window's view keeps its cache in "webview" and may write there before the folder is marked: a
// folder holding only the program's own sub-folders is the program's, anything more is not.
TEST_F(CacheTrim, OnlyTheProgramsOwnSubfoldersMakeAFolderItsOwnWithoutTheMark) {
  TempDir other;
  const fs::path elsewhere = other / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> fill;
    bool ours;
  } cases[] = {
      {"view",
       [](const fs::path& c) { make_file(c / "webview" / "WebKitCache" / "Version 16" / "salt", 8, 100); },
       true},
      {"view and peaks",
       [](const fs::path& c) {
         make_file(c / "webview" / "a", 8, 100);
         make_file(c / "peaks" / "ab" / "p.bin", 8, 100);
       },
       true},
      {"empty own folders", [](const fs::path& c) { fs::create_directories(c / "webview"); }, true},
      {"and a file",
       [](const fs::path& c) {
         make_file(c / "webview" / "a", 8, 100);
         make_file(c / "notes.txt", 8, 100);
       },
       false},
      {"and a folder",
       [](const fs::path& c) {
         make_file(c / "webview" / "a", 8, 100);
         fs::create_directories(c / "photos");
       },
       false},
      {"a file named as a folder", [](const fs::path& c) { make_file(c / "webview", 8, 100); }, false},
      {"a link named as a folder",
       [&](const fs::path& c) { fs::create_directory_symlink(elsewhere, c / "webview"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = other / c.name / "cache";
    fs::create_directories(dir);
    c.fill(dir);
    EXPECT_EQ(cache_dir_prepare(dir), c.ours);
    EXPECT_EQ(cache_dir_marked(dir), c.ours);
  }
  EXPECT_TRUE(fs::exists(elsewhere));

  // Cleared like any cache of ours; the mark stays.
  const auto id = jobs_->enqueue(cache_trim_job_spec(other / "view and peaks" / "cache", 0)).value();
  ASSERT_TRUE(events_.wait_state(id, JobState::Done));
  EXPECT_EQ(cache_content_bytes(other / "view and peaks" / "cache"), 0u);
  EXPECT_TRUE(cache_dir_marked(other / "view and peaks" / "cache"));

  // A trim meets a folder the view wrote into after a start that could not mark it: still the program's.
  const fs::path unmarked = other / "unmarked";
  make_file(unmarked / "webview" / "a", 8, 100);
  const auto later = jobs_->enqueue(cache_trim_job_spec(unmarked, 0)).value();
  ASSERT_TRUE(events_.wait_state(later, JobState::Done));
  EXPECT_FALSE(fs::exists(unmarked / "webview" / "a"));
}

TEST_F(CacheTrim, WithinTheTargetDeletesNothingAndStillPrunes) {
  make_file(cache_ / "keep.bin", 100, 100);
  fs::create_directories(cache_ / "empty");
  const auto log = run(1000);
  EXPECT_EQ(find(log, "cache.trimmed")->params,
            (std::map<std::string, std::string>{{"bytes", "0"}, {"count", "0"}}));
  EXPECT_TRUE(fs::exists(cache_ / "keep.bin"));
  EXPECT_FALSE(fs::exists(cache_ / "empty"));
}

TEST_F(CacheTrim, NeverFollowsALink) {
  TempDir outside;
  make_file(outside / "precious.wav", 1000, 10);
  make_file(outside / "folder" / "inner.wav", 1000, 10);
  fs::create_directory_symlink(outside / "folder", cache_ / "linked-folder");
  fs::create_symlink(outside / "precious.wav", cache_ / "linked-file");
  make_file(cache_ / "mine.bin", 50, 500);
  const auto log = run(0);
  EXPECT_EQ(find(log, "cache.trimmed")->params,
            (std::map<std::string, std::string>{{"bytes", "50"}, {"count", "1"}}));
  EXPECT_TRUE(fs::exists(outside / "precious.wav"));
  EXPECT_TRUE(fs::exists(outside / "folder" / "inner.wav"));
  EXPECT_TRUE(fs::is_symlink(cache_ / "linked-folder"));  // neither followed nor removed by the prune
}

TEST_F(CacheTrim, AFailedDeleteIsLoggedAndTheNextFileTakesItsPlace) {
  make_file(cache_ / "old.bin", 400, 1000);
  make_file(cache_ / "mid.bin", 300, 2000);
  make_file(cache_ / "new.bin", 500, 3000);
  // Pause the job as it starts scanning (the event comes on its own thread), take the oldest file away
  // behind its back, then let it go on: that delete fails.
  std::atomic<bool> tried{false};
  events_.on_event([&](const JobView& v) {
    // Once only: the pause's own event comes back through this hook on the same thread.
    if (v.step == std::optional<std::string>("cache.scanning") && !tried.exchange(true))
      (void)jobs_->pause(v.id);
  });
  const auto id = jobs_->enqueue(cache_trim_job_spec(cache_, 700)).value();
  ASSERT_TRUE(events_.wait_state(id, JobState::Paused));
  std::this_thread::sleep_for(20ms);            // the body reaches its first checkpoint and waits
  EXPECT_TRUE(fs::exists(cache_ / "old.bin"));  // nothing deleted while paused
  fs::remove(cache_ / "old.bin");
  ASSERT_TRUE(jobs_->resume(id).ok());
  ASSERT_TRUE(events_.wait_state(id, JobState::Done));
  const auto log = job_log_list(*store_, id).value();
  const LogEntry* failed = find(log, "cache.removeFailed");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->level, LogLevel::Warn);
  EXPECT_EQ(failed->params.at("path"), (cache_ / "old.bin").string());
  EXPECT_NE(failed->params.at("detail").find("(os error 2)"), std::string::npos);
  EXPECT_EQ(find(log, "cache.trimmed")->params,
            (std::map<std::string, std::string>{{"bytes", "800"}, {"count", "2"}}));
  EXPECT_FALSE(fs::exists(cache_ / "new.bin"));
}

TEST_F(CacheTrim, CancelStopsBeforeTheNextFile) {
  make_file(cache_ / "a.bin", 10, 100);
  events_.on_event([&](const JobView& v) {
    if (v.step == std::optional<std::string>("cache.scanning")) (void)jobs_->cancel(v.id);
  });
  const auto id = jobs_->enqueue(cache_trim_job_spec(cache_, 0)).value();
  ASSERT_TRUE(events_.wait_state(id, JobState::Cancelled));
  EXPECT_TRUE(fs::exists(cache_ / "a.bin"));
  const auto log = job_log_list(*store_, id).value();
  EXPECT_EQ(find(log, "cache.trimmed"), nullptr);
  EXPECT_EQ(log.back().code, "jobs.cancelled");
}

// Two handles that meet at their first checkpoint: neither goes past it before the other has reached one
// (at most 10 s, then the checkpoint fails the trim).
class Meeting {
 public:
  bool arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    met_.notify_all();
    return met_.wait_for(lock, 10s, [this] { return arrived_ >= 2; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable met_;
  int arrived_ = 0;
};

class MeetingJob final : public JobHandle {
 public:
  explicit MeetingJob(Meeting& meeting) : JobHandle(1), meeting_(meeting) {}
  AppResult<void> checkpoint() override {
    if (std::exchange(first_, false) && !meeting_.arrive()) return zv::Err{app_error_new("test.noMeeting")};
    return Ok{};
  }
  void report_progress(double, std::optional<std::string>) override {}
  AppResult<std::int64_t> log(LogLevel, const AppError&) override { return 1; }
  bool cancelled() const override { return false; }
  bool paused() const override { return false; }
  void note_temporary(const fs::path&) const override {}

 private:
  Meeting& meeting_;
  bool first_ = true;
};

TEST_F(CacheTrim, TwoTrimsAtOnceLeaveTheCacheAtItsLimit) {
  for (int i = 0; i < 4; ++i) make_file(cache_ / ("f" + std::to_string(i) + ".bin"), 100, 1000 * (i + 1));
  // Both trims are started before either deletes anything; each alone would free the two oldest files.
  Meeting meeting;
  AppResult<void> results[2];
  std::thread trims[2];
  for (int k = 0; k < 2; ++k)
    trims[k] = std::thread([&, k] {
      MeetingJob job(meeting);
      results[k] = cache_clear_job(job, cache_, 200);
    });
  for (auto& t : trims) t.join();
  for (const auto& r : results) EXPECT_TRUE(r.ok()) << apperror_display(r.error());
  EXPECT_EQ(cache_content_bytes(cache_), 200u);
  EXPECT_TRUE(fs::exists(cache_ / "f2.bin"));
  EXPECT_TRUE(fs::exists(cache_ / "f3.bin"));
}

TEST_F(CacheTrim, TrimIfNeededComputesTheLimitIn64Bits) {
  // Sparse files: their sizes count without taking the disk.
  auto sparse = [&](const fs::path& p, off_t size) {
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  };
  sparse(cache_ / "big.bin", 300LL * 1'048'576);
  // 4096 MiB is 2^32 bytes: a 32-bit product would be 0 and trim everything.
  EXPECT_FALSE(cache_trim_if_needed(*jobs_, cache_, 4096).has_value());
  auto id = cache_trim_if_needed(*jobs_, cache_, 256);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(jobs_get_kind_params(*store_, *id).value().params, R"({"targetBytes":268435456})");
  ASSERT_TRUE(events_.wait_state(*id, JobState::Done));
  EXPECT_FALSE(fs::exists(cache_ / "big.bin"));
}

TEST(DirWalk, ListsRealFilesAndPrunesRealFolders) {
  TempDir root, outside;
  make_file(root / "a" / "b" / "deep.bin", 3, 10);
  make_file(root / "top.bin", 5, 20);
  make_file(outside / "x.bin", 7, 30);
  fs::create_directories(outside / "empty-outside");
  fs::create_directory_symlink(outside.path(), root / "link-dir");
  fs::create_directory_symlink(outside / "empty-outside", root / "a" / "link-empty");
  fs::create_symlink(outside / "x.bin", root / "link-file");
  ::mkfifo((root / "pipe").c_str(), 0644);
  auto files = dir_walk_files(root.path());
  std::map<std::string, std::uint64_t> sizes;
  for (const auto& f : files) sizes[fs::relative(f.path, root.path()).string()] = f.size;
  EXPECT_EQ(sizes, (std::map<std::string, std::uint64_t>{{"a/b/deep.bin", 3}, {"top.bin", 5}}));
  for (const auto& f : files) {
    if (f.path.filename() == "deep.bin") {
      EXPECT_EQ(f.modified_ticks, 10LL * 10'000'000);
    }
  }
  EXPECT_TRUE(dir_walk_files(root / "missing").empty());
  EXPECT_EQ(dir_size_bytes(root.path()), 8u);  // links, their targets and the FIFO count for nothing
  EXPECT_EQ(dir_size_bytes(root / "missing"), 0u);

  fs::remove(root / "a" / "b" / "deep.bin");
  fs::create_directories(root / "c" / "d" / "e");
  dir_prune_empty(root.path());
  EXPECT_FALSE(fs::exists(root / "c"));
  EXPECT_FALSE(fs::exists(root / "a" / "b"));
  EXPECT_TRUE(fs::exists(root / "a"));  // still holds its link
  EXPECT_TRUE(fs::is_symlink(root / "a" / "link-empty"));
  EXPECT_TRUE(fs::exists(outside / "empty-outside"));
  EXPECT_TRUE(fs::exists(root.path()));
}

// A manager killed with SIGKILL in the middle of a job: the next start finds the job interrupted, with
// its log line, and retries it with the same parameters.
TEST(JobsRecovery, KilledProcessLeavesAnInterruptedJob) {
  TempDir dir;
  const fs::path cache = dir / "cache";
  ASSERT_TRUE(cache_dir_prepare(cache));
  make_file(cache / "a.bin", 10, 100);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto store = open_database(dir / "zorvane.db");
    if (!store.ok()) ::_exit(2);
    auto jobs = JobManager::start(store.value(), 1, nullptr, nullptr);
    if (!jobs.ok()) ::_exit(3);
    JobTask t = cache_trim_job_spec(cache, 5);
    const int fd = ready[1];
    t.body = [fd](JobHandle&) -> AppResult<void> {
      (void)!::write(fd, "r", 1);
      for (;;) ::pause();  // stays running until killed
    };
    if (!jobs.value()->enqueue(std::move(t)).ok()) ::_exit(4);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  auto store = open_database(dir / "zorvane.db").value();
  auto table = std::make_shared<JobRebuildTable>();
  register_cache_trim_retry(*table, cache);
  Events events;
  auto jobs = JobManager::start(store, 1, events.sink(), job_task_factory(table)).value();
  auto list = jobs->list_snapshot();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].state, JobState::Interrupted);
  ASSERT_TRUE(list[0].finished_at.has_value());
  const auto log = job_log_list(*store, list[0].id).value();
  EXPECT_EQ(log.back().code, "jobs.interrupted");
  EXPECT_EQ(log.back().level, LogLevel::Warn);
  EXPECT_EQ(log.back().at, *list[0].finished_at);

  auto again = jobs->retry(list[0].id);
  ASSERT_TRUE(again.ok()) << apperror_display(again.error());
  EXPECT_EQ(jobs_get_kind_params(*store, again.value()).value().params, R"({"targetBytes":5})");
  ASSERT_TRUE(events.wait_state(again.value(), JobState::Done));
  EXPECT_FALSE(fs::exists(cache / "a.bin"));
  testing::wait_threads_gone(jobs);
}

}  // namespace
}  // namespace zv
