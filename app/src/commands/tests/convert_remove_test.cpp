// The removal of the installed ffmpeg refused while a conversion is unfinished, paused included: it would
// pull the program out from under the batch.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/src/commands/call.h"
#include "app/src/commands/convert_commands.h"
#include "app/src/convert/convert_state.h"
#include "app/src/core/json_parse.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/settings/settings.h"

namespace zv::commands {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Calls the body directly, without the dispatcher. The responder writes into a local by reference,
// so the body has to answer before it returns; an empty result means that it did not.
std::optional<shell::Answer> remove_ffmpeg(ConvertContext& ctx) {
  shell::CommandRequest req;
  req.name = "convert_ffmpeg_remove";
  req.payload.json = JsonValue::object();
  std::optional<shell::Answer> answer;
  req.responder = shell::Responder([&answer](shell::Answer a) { answer = std::move(a); });
  Call call{*command_find("convert_ffmpeg_remove"), std::move(req), nullptr};
  cmd_convert_ffmpeg_remove(ctx, call);
  return answer;
}

// Polls up to 2000 times with 10 ms between, about 20 seconds, then gives up with false. An id
// missing from the snapshot also ends that way.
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
  // The notifier counts its calls in `changed`, which is declared first and so outlives it.
  ConvertState convert =
      ffmpeg_state_new(dir / "ffmpeg", ChangeNotifier("convert:changed", [&](auto&, auto&) { ++changed; }));
  fs::create_directories(dir / "ffmpeg");
  std::ofstream(dir / "ffmpeg" / "ffmpeg") << "#!/bin/sh\n";
  fs::create_directories(dir / "ffmpeg.download");
  SettingsState settings;
  ConvertContext ctx{*jobs, convert, settings};

  JobTask batch{.kind = "convert.batch",
                .params = JsonValue::object(),
                .body = [](JobHandle& h) -> AppResult<void> {
                  // The loop has no end of its own: it leaves when `checkpoint` returns an error,
                  // which is how the cancel below stops the batch.
                  for (;;) {
                    ZV_TRY(h.checkpoint());
                    std::this_thread::sleep_for(2ms);
                  }
                },
                .pausable = true};
  const std::int64_t id = jobs->enqueue(std::move(batch)).value();
  // Waiting for Running first makes sure the pause meets a batch already in its body, not one
  // still queued.
  ASSERT_TRUE(wait_state(*jobs, id, [](JobState s) { return s == JobState::Running; }));
  ASSERT_TRUE(jobs->pause(id).ok());
  ASSERT_TRUE(wait_state(*jobs, id, [](JobState s) { return s == JobState::Paused; }));

  auto busy = remove_ffmpeg(ctx);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->kind, shell::Answer::Kind::Err);
  EXPECT_EQ(busy->text, R"({"code":"convert.busy","params":{}})");
  // A refusal must leave both folders in place and send no change event.
  EXPECT_TRUE(fs::exists(dir / "ffmpeg" / "ffmpeg"));
  EXPECT_TRUE(fs::exists(dir / "ffmpeg.download"));
  EXPECT_EQ(changed.load(), 0);

  ASSERT_TRUE(jobs->cancel(id).ok());
  // Cancelling does not wait for the body to leave its loop, so the second removal is tried once
  // the job counts as finished.
  ASSERT_TRUE(wait_state(*jobs, id, [](JobState s) { return !job_state_unfinished(s); }));
  auto removed = remove_ffmpeg(ctx);
  ASSERT_TRUE(removed);
  ASSERT_EQ(removed->kind, shell::Answer::Kind::OkJson) << removed->text;
  EXPECT_NE(removed->text.find(R"("downloadBytes":81596952)"), std::string::npos) << removed->text;
  EXPECT_FALSE(fs::exists(dir / "ffmpeg"));
  EXPECT_FALSE(fs::exists(dir / "ffmpeg.download"));
  // One event in total: none from the refused call and a single one for the removal of both
  // folders.
  EXPECT_EQ(changed.load(), 1);

  // The manager is released before the folder holding its database is deleted.
  jobs.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zv::commands
