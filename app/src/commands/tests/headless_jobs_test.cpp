// Jobs through the real program: the cache trim as the job every build has.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "app/src/shell/testing/headless_client.h"
#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::HeadlessClient;

JsonValue parsed_json(const std::string& text) {
  return json_parse(text).value();
}
std::int64_t as_i64(const JsonValue* v) {
  return v ? json_i64(*v).value_or(-1) : -1;
}
std::string text_of(const JsonValue* v) {
  return v ? json_write(*v) : "<none>";
}

JsonValue id_args(std::int64_t id) {
  JsonValue a = JsonValue::object();
  a.set("id", id);
  return a;
}

std::function<bool(const JsonValue&)> job_in_state(std::int64_t id, const std::string& state) {
  return [id, state](const JsonValue& v) {
    return as_i64(v.find("id")) == id && v.find("state") && v.find("state")->as_string() == state;
  };
}

// A cache of the program's own, as an earlier start left it: marked, or it would not be trimmed.
void fill_cache(const fs::path& cache, int files) {
  fs::create_directories(cache / "peaks");
  std::ofstream(cache / ".zorvane-cache") << "";
  for (int i = 0; i < files; ++i) std::ofstream(cache / "peaks" / ("f" + std::to_string(i))) << "0123456789";
}

struct TempHome {
  fs::path path;
  TempHome() {
    char tmpl[] = "/tmp/zv-jobs-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempHome() { fs::remove_all(path); }
};

TEST(HeadlessJobs, CacheClearRunsAsAJobWithItsLog) {
  TempHome home;
  fill_cache(home.path / "zorvane-home/cache", 20);
  HeadlessClient app({ZV_PROGRAM, home.path, {}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();

  auto started = app.call("cache_clear");
  ASSERT_TRUE(started && started->find("ok")) << text_of(started ? &*started : nullptr);
  const std::int64_t id = as_i64(started->find("ok"));
  ASSERT_TRUE(app.wait_event("jobs:update", std::chrono::seconds(20), job_in_state(id, "done")));
  EXPECT_TRUE(fs::is_directory(home.path / "zorvane-home/cache"));
  EXPECT_FALSE(fs::exists(home.path / "zorvane-home/cache/peaks"));

  auto log = app.call("job_log", id_args(id));
  ASSERT_TRUE(log && log->find("ok"));
  EXPECT_NE(text_of(log->find("ok")).find(R"("code":"cache.trimmed","params":{"bytes":"200","count":"20"})"),
            std::string::npos)
      << text_of(log->find("ok"));

  auto list = app.call("jobs_list");
  ASSERT_TRUE(list && list->find("ok") && list->find("ok")->is_array());
  EXPECT_EQ(as_i64(list->find("ok")->as_array().at(0).find("id")), id);

  // Finished: neither pausable nor cancellable any more; unknown ids are told apart.
  EXPECT_EQ(text_of(app.call("job_cancel", id_args(id))->find("err")),
            R"({"code":"jobs.invalidAction","params":{}})");
  EXPECT_EQ(text_of(app.call("job_cancel", id_args(999))->find("err")),
            R"({"code":"jobs.notFound","params":{"id":"999"}})");
  EXPECT_EQ(text_of(app.call("job_log", parsed_json("{}"))->find("err")),
            "\"invalid args `id` for command `job_log`: command job_log missing required key id\"");
  EXPECT_EQ(text_of(app.call("job_pause", parsed_json(R"({"id":"7"})"))->find("err"))
                .rfind("\"invalid args `id` for command `job_pause`: invalid type: string", 0),
            0u);
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(HeadlessJobs, AKilledRunLeavesItsJobInterruptedAndRetryable) {
  TempHome home;
  fill_cache(home.path / "zorvane-home/cache", 3000);
  std::int64_t id = -1;
  {
    HeadlessClient app({ZV_PROGRAM, home.path, {}});
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    // The start-up check finds the cache under its limit: no job of its own.
    auto started = app.call("cache_clear");
    ASSERT_TRUE(started && started->find("ok"));
    id = as_i64(started->find("ok"));
    auto paused = app.call("job_pause", id_args(id));
    ASSERT_TRUE(paused && paused->find("ok")) << text_of(paused ? &*paused : nullptr);
    ASSERT_TRUE(app.wait_event("jobs:update", std::chrono::seconds(20), job_in_state(id, "paused")));
    app.kill9();
  }
  HeadlessClient again({ZV_PROGRAM, home.path, {}});
  ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
  auto list = again.call("jobs_list");
  ASSERT_TRUE(list && list->find("ok"));
  const JsonValue& job = list->find("ok")->as_array().at(0);
  EXPECT_EQ(as_i64(job.find("id")), id);
  EXPECT_EQ(job.find("state")->as_string(), "interrupted");
  EXPECT_EQ(text_of(job.find("error")), "null");
  auto log = again.call("job_log", id_args(id));
  ASSERT_TRUE(log && log->find("ok") && log->find("ok")->size() > 0);
  const JsonValue& last = log->find("ok")->as_array().back();
  EXPECT_EQ(last.find("level")->as_string(), "warn");
  EXPECT_EQ(last.find("code")->as_string(), "jobs.interrupted");

  auto retried = again.call("job_retry", id_args(id));
  ASSERT_TRUE(retried && retried->find("ok")) << text_of(retried ? &*retried : nullptr);
  const std::int64_t new_id = as_i64(retried->find("ok"));
  EXPECT_GT(new_id, id);
  EXPECT_TRUE(again.wait_event("jobs:update", std::chrono::seconds(30), job_in_state(new_id, "done")));
  EXPECT_EQ(again.close_and_wait(), 0);
}

std::int64_t storage_cache_bytes(HeadlessClient& app) {
  auto info = app.call("storage_info");
  return info && info->find("ok") ? as_i64(info->find("ok")->find("cacheBytes")) : -1;
}

TEST(HeadlessJobs, AClearedCacheReadsEmptyAndKeepsItsMark) {
  TempHome home;
  HeadlessClient app({ZV_PROGRAM, home.path, {}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  // The program marked its fresh cache itself; the mark is no part of what the cache holds.
  const fs::path cache = home.path / "zorvane-home/cache";
  const fs::path mark = cache / ".zorvane-cache";
  ASSERT_GT(fs::file_size(mark), 0u);
  EXPECT_EQ(storage_cache_bytes(app), 0);
  fs::create_directories(cache / "peaks");
  for (int i = 0; i < 30; ++i)
    std::ofstream(cache / "peaks" / ("p" + std::to_string(i))) << std::string(100, 'p');
  EXPECT_EQ(storage_cache_bytes(app), 3000);

  auto started = app.call("cache_clear");
  ASSERT_TRUE(started && started->find("ok")) << text_of(started ? &*started : nullptr);
  const std::int64_t id = as_i64(started->find("ok"));
  ASSERT_TRUE(app.wait_event("jobs:update", std::chrono::seconds(20), job_in_state(id, "done")));
  EXPECT_EQ(storage_cache_bytes(app), 0);
  EXPECT_TRUE(fs::is_regular_file(mark));
  EXPECT_EQ(app.close_and_wait(), 0);
}

// What a start whose window view wrote its cache before the folder was marked leaves: a cache of the
// program's own sub-folders and no mark. It is the program's: marked at the next start, and cleared.
TEST(HeadlessJobs, ACacheTheViewWroteBeforeItsMarkIsTheProgramsOwn) {
  TempHome home;
  const fs::path cache = home.path / "zorvane-home/cache";
  fs::create_directories(cache / "webview/WebKitCache/Version 16/Records");
  std::ofstream(cache / "webview/WebKitCache/Version 16/salt") << "12345678";
  std::ofstream(cache / "webview/WebKitCache/Version 16/Records/r") << std::string(92, 'r');
  fs::create_directories(cache / "peaks");
  HeadlessClient app({ZV_PROGRAM, home.path, {}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  EXPECT_TRUE(fs::is_regular_file(cache / ".zorvane-cache"));
  EXPECT_EQ(storage_cache_bytes(app), 100);

  auto started = app.call("cache_clear");
  ASSERT_TRUE(started && started->find("ok")) << text_of(started ? &*started : nullptr);
  const std::int64_t id = as_i64(started->find("ok"));
  ASSERT_TRUE(app.wait_event("jobs:update", std::chrono::seconds(20), job_in_state(id, "done")))
      << app.stderr_text();
  EXPECT_EQ(storage_cache_bytes(app), 0);
  EXPECT_EQ(app.stderr_text().find("not the program's cache"), std::string::npos) << app.stderr_text();
  EXPECT_EQ(app.close_and_wait(), 0);
}

TEST(HeadlessJobs, ALowerCacheLimitSavedTrimsTheOldestFiles) {
  TempHome home;
  {
    // The first start marks the cache as the program's own.
    HeadlessClient first({ZV_PROGRAM, home.path, {}});
    ASSERT_TRUE(first.wait_ready()) << first.stderr_text();
    ASSERT_EQ(first.close_and_wait(), 0);
  }
  // 400 MiB of sparse files, each a minute older than the next: over the smallest limit, 256 MiB. An
  // older one puts the cache past the default 5 GiB, so that the start-up check has its own trim, ended
  // before the limit is lowered: a check still to come would read the lowered limit and trim beside the
  // saved one.
  const fs::path peaks = home.path / "zorvane-home/cache/peaks";
  fs::create_directories(peaks);
  const auto now = fs::file_time_type::clock::now();
  for (int i = -1; i < 4; ++i) {
    const fs::path f = peaks / (i < 0 ? std::string("old") : "f" + std::to_string(i));
    std::ofstream{f};
    fs::resize_file(f, i < 0 ? (5121ull << 20) : (100ull << 20));
    fs::last_write_time(f, now - std::chrono::minutes(10 - i));
  }
  HeadlessClient app({ZV_PROGRAM, home.path, {}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  std::int64_t at_start = -1;
  ASSERT_TRUE(app.wait_event("jobs:update", std::chrono::seconds(30), [&at_start](const JsonValue& v) {
    const bool done = v.find("kind") && v.find("kind")->as_string() == "cache.trim" && v.find("state") &&
                      v.find("state")->as_string() == "done";
    if (done) at_start = as_i64(v.find("id"));
    return done;
  })) << app.stderr_text();
  ASSERT_FALSE(fs::exists(peaks / "old"));

  auto got = app.call("settings_get");
  ASSERT_TRUE(got && got->find("ok"));
  JsonValue settings = *got->find("ok");
  ASSERT_GT(as_i64(settings.find("cacheMaxMb")), 256);
  settings.set("cacheMaxMb", 256);
  JsonValue args = JsonValue::object();
  args.set("settings", settings);
  auto saved = app.call("settings_update", args);
  ASSERT_TRUE(saved && saved->find("ok")) << text_of(saved ? &*saved : nullptr);

  auto done = app.wait_event("jobs:update", std::chrono::seconds(30), [at_start](const JsonValue& v) {
    return v.find("kind") && v.find("kind")->as_string() == "cache.trim" && v.find("state") &&
           v.find("state")->as_string() == "done" && as_i64(v.find("id")) != at_start;
  });
  ASSERT_TRUE(done) << app.stderr_text();
  // Down to 256 MiB: the two oldest went, and only they.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(peaks)) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"f2", "f3"}));
  EXPECT_EQ(storage_cache_bytes(app), 200 << 20);
  EXPECT_EQ(app.close_and_wait(), 0);
}

}  // namespace
}  // namespace zv
