#include "zorvane-base/src/log/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zv {
namespace {

const std::string kLongText(5000, 'x');  // past the logger's stack buffer

// Each line carries its area as the prefix, is ended once, and stays whole however long it is.
TEST(Logger, WritesOneLineWithTheAreaAsPrefix) {
  const struct {
    void (*log)();
    std::string expected;
  } cases[] = {
      {[] { Logger("jobs").error("job %lld: %s not stored", 7LL, "state"); },
       "jobs: job 7: state not stored\n"},
      {[] { Logger("events").warn("\"%.*s\" dropped", 3, "abcdef"); }, "events: \"abc\" dropped\n"},
      {[] { Logger("shell").info("zoom %g", 1.5); }, "shell: zoom 1.5\n"},
      {[] { Logger("").error("usage: zorvane [--version]"); }, "usage: zorvane [--version]\n"},
      {[] { Logger("store").info("%s", ""); }, "store: \n"},
      {[] { Logger("project").warn("%s unreadable", kLongText.c_str()); },
       "project: " + kLongText + " unreadable\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    c.log();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
  }
  // Lines of about the stack buffer's size, whose end must neither be lost nor doubled.
  for (const std::size_t whole : {1022u, 1023u, 1024u, 1025u, 1026u}) {
    const std::string text(whole - std::string("edge: \n").size(), 'y');
    ::testing::internal::CaptureStderr();
    Logger("edge").info("%s", text.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "edge: " + text + "\n") << whole;
  }
}

// Trace lines are off unless the setting lists the area itself; the other levels ignore the setting.
TEST(Logger, TracesOnlyTheListedAreas) {
  const struct {
    const char* list;
    const char* area;
    bool traced;
  } cases[] = {
      {"", "shell", false},         {"shell", "shell", true},      {"jobs,shell", "shell", true},
      {"shell,jobs", "jobs", true}, {"shells", "shell", false},    {"shell", "shells", false},
      {"sh", "shell", false},       {",shell,", "shell", true},    {"shell", "", false},
      {" shell", "shell", false},   {"store,,jobs", "jobs", true}, {"store,,jobs", "", false},
  };
  for (const auto& c : cases) {
    log_trace_areas(c.list);
    const Logger log(c.area);
    EXPECT_EQ(log.tracing(), c.traced) << c.list << " / " << c.area;
    ::testing::internal::CaptureStderr();
    log.trace("step %d", 1);
    log.info("kept");
    const std::string expected_prefix = std::string(c.area).empty() ? "" : std::string(c.area) + ": ";
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              (c.traced ? expected_prefix + "step 1\n" : "") + expected_prefix + "kept\n")
        << c.list << " / " << c.area;
  }
  log_trace_areas("");
}

// Without a setting, the first trace reads ZORVANE_TRACE: a fresh process sees it.
TEST(LoggerDeathTest, TheEnvironmentNamesTheTracedAreas) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("ZORVANE_TRACE", "jobs,shell", 1);
        Logger("store").trace("hidden");
        Logger("shell").trace("traced %d", 2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^shell: traced 2\n$");
}

// Threads that log at once never cut into each other's lines.
TEST(Logger, LinesOfConcurrentThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  const std::string body(200, '=');
  ::testing::internal::CaptureStderr();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t, &body] {
        const Logger log("mix");
        for (int i = 0; i < kLines; ++i) log.info("%d %s %d", t, body.c_str(), i);
      });
  }
  std::istringstream out(::testing::internal::GetCapturedStderr());
  std::set<std::pair<int, int>> seen;
  std::string line;
  while (std::getline(out, line)) {
    int t = -1, i = -1;
    char text[256] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "mix: %d %255s %d", &t, text, &i), 3) << line;
    ASSERT_EQ(text, body) << line;
    ASSERT_EQ(line, "mix: " + std::to_string(t) + " " + body + " " + std::to_string(i));
    seen.insert({t, i});
  }
  EXPECT_EQ(seen.size(), std::size_t{kThreads * kLines});
}

}  // namespace
}  // namespace zv
