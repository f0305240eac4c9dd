// The reader queues: order as produced, state events coalesced, answers never dropped, subscriptions
// that come before their events.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/src/shell/outbound_queue.h"
#include "app/src/shell/page_channel.h"

namespace zv::shell {
namespace {

std::string named(const char* prefix, int i) {
  std::string s = prefix;
  s += std::to_string(i);
  return s;
}

std::vector<std::string> drain(OutboundQueue& q) {
  std::vector<std::string> out;
  std::string line;
  while (q.try_pop(line)) {
    out.push_back(line);
    q.delivered();
  }
  return out;
}

TEST(OutboundQueue, HowEachEventWaits) {
  struct Case {
    const char* event;
    const char* payload;
    const char* key;
    size_t keep;
  } cases[] = {
      {"player:state", R"({"position":1})", "player:state", 1},
      {"project:state", "null", "project:state", 1},
      {"mic:frame", "{}", "mic:frame", 25},
      {"jobs:update", R"({"id":7,"state":"running"})", "jobs:update#7", 1},
      {"jobs:update", R"({"state":"running"})", "", 0},  // no id: every one is kept
      {"jobs:update", "[1]", "", 0},
      {"library:changed", "null", "", 0},
      {"recorder:levels", "{}", "", 0},
  };
  for (const auto& c : cases) {
    const Coalescing how = event_coalescing(c.event, c.payload);
    EXPECT_EQ(how.key, c.key) << c.event << c.payload;
    if (!how.key.empty()) {
      EXPECT_EQ(how.keep, c.keep) << c.event;
    }
  }
}

TEST(OutboundQueue, NewestStateGoesLastAndOthersKeepTheirOrder) {
  OutboundQueue q;
  q.push_answer("a1");
  q.push_event("player:state", {"player:state"}, "s1");
  q.push_event("jobs:update", {"jobs:update#1"}, "j1a");
  q.push_event("library:changed", {}, "L1");
  q.push_answer("a2");
  q.push_event("player:state", {"player:state"}, "s2");  // s1 leaves, s2 goes after a2
  q.push_event("jobs:update", {"jobs:update#2"}, "j2a");
  q.push_event("jobs:update", {"jobs:update#1"}, "j1b");  // per job: j2a stays
  q.push_event("library:changed", {}, "L2");              // kept, not coalesced
  EXPECT_EQ(drain(q), (std::vector<std::string>{"a1", "L1", "a2", "s2", "j2a", "j1b", "L2"}));
  // Once taken, a state is not replaced any more: the next one is queued anew.
  q.push_event("player:state", {"player:state"}, "s3");
  EXPECT_EQ(drain(q), (std::vector<std::string>{"s3"}));
}

TEST(OutboundQueue, ASeriesKeepsItsNewestLines) {
  OutboundQueue q;
  const Coalescing frames{"mic:frame", 25};
  for (int i = 0; i < 10; ++i) q.push_event("mic:frame", frames, named("f", i));
  q.push_answer("a");
  auto burst = drain(q);  // a burst below the window arrives whole
  ASSERT_EQ(burst.size(), 11u);
  EXPECT_EQ(burst.front(), "f0");
  for (int i = 0; i < 100; ++i) q.push_event("mic:frame", frames, named("f", i));
  auto stalled = drain(q);  // a reader that fell behind gets the newest 25, in order
  ASSERT_EQ(stalled.size(), 25u);
  EXPECT_EQ(stalled.front(), "f75");
  EXPECT_EQ(stalled.back(), "f99");
}

TEST(OutboundQueue, PastTheBoundKeptEventsAreDroppedButAnswersAndStatesNever) {
  OutboundQueue q(3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(q.push_event("library:changed", {}, named("L", i)), i < 3);
  for (int i = 0; i < 100; ++i) q.push_answer(named("a", i));
  EXPECT_TRUE(q.push_event("player:state", {"player:state"}, "s"));
  EXPECT_EQ(q.dropped(), 2u);
  auto out = drain(q);
  ASSERT_EQ(out.size(), 3u + 100u + 1u);
  EXPECT_EQ(out[2], "L2");
  EXPECT_EQ(out[3], "a0");
  EXPECT_EQ(out.back(), "s");
  // Taking the kept events frees their places.
  EXPECT_TRUE(q.push_event("library:changed", {}, "L5"));
}

TEST(OutboundQueue, AStalledReaderLeavesProducersFree) {
  // Producers on several threads while nobody reads: every push returns, answers all stay, and the state
  // stream has one line left.
  OutboundQueue q;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&q, t] {
      for (int i = 0; i < 2000; ++i) {
        q.push_event("player:state", {"player:state"}, "s");
        if (i % 10 == 0) q.push_answer(named("a", t) + named("-", i));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto out = drain(q);
  EXPECT_EQ(out.size(), 4u * 200u + 1u);
  EXPECT_EQ(std::count(out.begin(), out.end(), "s"), 1);
  // Each producer's answers arrive in the order it produced them.
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    for (const auto& line : out) {
      const std::string prefix = named("a", t) + "-";
      if (!line.starts_with(prefix)) continue;
      const int i = std::stoi(line.substr(prefix.size()));
      EXPECT_GT(i, last);
      last = i;
    }
  }
}

TEST(OutboundQueue, DrainWaitsForTheLineInFlightAndCloseDiscards) {
  OutboundQueue q;
  q.push_answer("a");
  std::string line;
  ASSERT_TRUE(q.try_pop(line));
  EXPECT_FALSE(q.wait_drained(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  q.delivered();
  EXPECT_TRUE(q.wait_drained(std::chrono::steady_clock::now()));
  q.close();
  q.push_answer("late");
  EXPECT_EQ(q.size(), 0u);
  EXPECT_FALSE(q.pop_wait(line, std::chrono::steady_clock::now() + std::chrono::seconds(5)));
}

TEST(OutboundQueue, WakesAMainLoopReaderOnlyWhenItHadNothing) {
  OutboundQueue q;
  int wakes = 0;
  q.set_wakeup([&] { ++wakes; });
  q.push_answer("a");
  q.push_answer("b");  // the reader was already woken for a
  EXPECT_EQ(wakes, 1);
  std::string line;
  ASSERT_TRUE(q.try_pop(line));
  q.push_answer("c");  // a line is in flight: the reader comes back for the rest by itself
  EXPECT_EQ(wakes, 1);
  q.delivered();
  drain(q);
  q.push_event("player:state", {"player:state"}, "s");
  EXPECT_EQ(wakes, 2);
}

TEST(PageChannel, AnEventReachesAPageOnlyAfterItsListenAnswer) {
  auto page = std::make_shared<PageChannel>("main");
  PageHub hub;
  hub.add(page);
  hub.emit("jobs:update", R"({"id":1})");  // nobody listens yet: not queued
  Responder r = page->responder_for("5");
  page->listen("jobs:update", r);
  hub.emit("jobs:update", R"({"id":1})");
  hub.emit("library:changed", "null");  // not listened to
  EXPECT_EQ(drain(page->queue()), (std::vector<std::string>{
                                      R"({"id":5,"ok":1})",
                                      R"({"event":"jobs:update","payload":{"id":1}})",
                                  }));
  EXPECT_TRUE(hub.anyone_listens("jobs:update"));
  page->unlisten("jobs:update", 99);  // unknown id: nothing changes
  EXPECT_TRUE(page->listens("jobs:update"));
  page->unlisten("jobs:update", 1);
  EXPECT_FALSE(hub.anyone_listens("jobs:update"));
  hub.emit("jobs:update", R"({"id":1})");
  EXPECT_TRUE(drain(page->queue()).empty());
}

TEST(PageChannel, ListenAnswersAndEventsStayInProductionOrderAcrossThreads) {
  // An emitter runs while the page subscribes: whatever the interleaving, no event precedes the answer.
  for (int round = 0; round < 50; ++round) {
    auto page = std::make_shared<PageChannel>("main");
    PageHub hub;
    hub.add(page);
    std::atomic<bool> stop{false};
    std::thread emitter([&] {
      int n = 0;
      while (!stop.load()) hub.emit("library:changed", std::to_string(n++));
    });
    Responder r = page->responder_for("1");
    page->listen("library:changed", r);
    stop = true;
    emitter.join();
    auto lines = drain(page->queue());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), R"({"id":1,"ok":1})");
  }
}

TEST(PageChannel, TheHeadlessOutputTakesEveryEventWithoutListening) {
  auto out = std::make_shared<PageChannel>("main", /*all_events=*/true);
  PageHub hub;
  hub.add(out);
  hub.emit("library:changed", "null");
  EXPECT_EQ(drain(out->queue()), (std::vector<std::string>{R"({"event":"library:changed","payload":null})"}));
  EXPECT_FALSE(hub.anyone_listens("library:changed"));  // it never asked for it
}

TEST(PageChannel, AnswersOfAClosedPageAreDropped) {
  Responder r;
  int done = 0;
  {
    auto page = std::make_shared<PageChannel>("main");
    r = page->responder_for("1", [&] { ++done; });
  }
  r.ok_json("true");
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace zv::shell
