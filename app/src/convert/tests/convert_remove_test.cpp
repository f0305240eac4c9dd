// The removal of the installed ffmpeg refused while a conversion is unfinished, paused included: it would
// pull the program out from under the batch.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/src/convert/convert_start.h"
#include "app/src/convert/convert_state.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/store/store.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a real job manager with an endless job of the batch kind and asks for the removal of ffmpeg
// twice: while that job is paused, and after its cancel. The first call must fail and leave the
// files and the change counter alone; the second must delete both folders and announce one change.
// Job states change on other threads, so the steps wait through wait_state, which polls
// list_snapshot every 10 ms up to 2000 times, about 20 s, and answers false if the state never
// came.
bool wait_state(JobManager& jobs, std::int64_t id, bool (*pred)(JobState)) {
  for (int i = 0; i < 2000; ++i) {
    for (const JobView& v : jobs.list_snapshot())
      if (v.id == id && pred(v.state)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ConvertFfmpegRemove, WaitsForAPausedBatchAndThenRemovesBothFolders) {
  char tmpl[] = "/tmp/zv-convert-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  auto store = open_database(dir / "zorvane.db").value();
  auto jobs = JobManager::start(store, 2, nullptr, nullptr).value();
  std::atomic<int> changed{0};
  ConvertState convert =
      ffmpeg_state_new(dir / "ffmpeg", ChangeNotifier("convert:changed", [&](auto&, auto&) { ++changed; }));
  fs::create_directories(dir / "ffmpeg");
  // No record is written beside the program: the removal goes by the folders, not by a complete
  // installation.
  std::ofstream(dir / "ffmpeg" / "ffmpeg") << "#!/bin/sh\n";
  fs::create_directories(dir / "ffmpeg.download");

  // The loop has no exit but the error that checkpoint returns, so the job stays unfinished until
  // the cancel.
  JobTask batch{.kind = "convert.batch",
                .params = JsonValue::object(),
                .body = [](JobHandle& h) -> AppResult<void> {
                  for (;;) {
                    ZV_TRY(h.checkpoint());
                    std::this_thread::sleep_for(2ms);
                  }
                },
                .pausable = true};
  const std::int64_t id = jobs->enqueue(std::move(batch)).value();
  ASSERT_TRUE(wait_state(*jobs, id, [](JobState s) { return s == JobState::Running; }));
  ASSERT_TRUE(jobs->pause(id).ok());
  ASSERT_TRUE(wait_state(*jobs, id, [](JobState s) { return s == JobState::Paused; }));

  auto busy = ffmpeg_remove_when_idle(*jobs, convert);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(apperror_display(busy.error()), "convert.busy {}");
  EXPECT_TRUE(fs::exists(dir / "ffmpeg" / "ffmpeg"));
  EXPECT_TRUE(fs::exists(dir / "ffmpeg.download"));
  EXPECT_EQ(changed.load(), 0);

  ASSERT_TRUE(jobs->cancel(id).ok());
  // A removal asked for before the job has ended could still find it unfinished and answer
  // convert.busy.
  ASSERT_TRUE(wait_state(*jobs, id, [](JobState s) { return !job_state_unfinished(s); }));
  auto removed = ffmpeg_remove_when_idle(*jobs, convert);
  ASSERT_TRUE(removed.ok()) << apperror_display(removed.error());
  const std::string view = json_write(removed.value());
  EXPECT_NE(view.find(R"("downloadBytes":81596952)"), std::string::npos) << view;
  EXPECT_FALSE(fs::exists(dir / "ffmpeg"));
  EXPECT_FALSE(fs::exists(dir / "ffmpeg.download"));
  EXPECT_EQ(changed.load(), 1);

  // The manager is let go before the folder is deleted, as its database file lives there.
  jobs.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zv
