// What one reader of the back end (the headless output, one page connection) still has to receive:
// answers and events in the order the back end produced them. Pushing never blocks and never waits for
// the reader, so the engine's threads can emit while a page has stopped reading.
//  - Answers are never dropped.
//  - An event whose newest payload supersedes the older ones ("player:state", "jobs:update" of one job ...)
//    replaces its queued predecessor: the old line leaves its place and the new one goes last, so what the
//    reader gets is always in production order. The tuner's frames form a series the page may draw: the
//    newest half second of them is kept, so a burst survives and a stalled reader gets fresh ones.
//  - Other events are kept in order up to a bound; past it a new one is dropped and logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zv::shell {

// How an event waits for its reader: of the queued lines with the same key, the newest `keep` stay. An
// empty key keeps every line.
struct Coalescing {
  std::string key;
  std::size_t keep = 1;
};

// `payload_json` is only read for "jobs:update", whose key holds the job's id.
Coalescing event_coalescing(std::string_view event, std::string_view payload_json);

class OutboundQueue {
 public:
  explicit OutboundQueue(std::size_t max_kept_events = 4096) : max_kept_(max_kept_events) {}

  // any thread, never blocks on the reader
  void push_answer(std::string line);
  // any thread, never blocks on the reader; false when the event was dropped (queue full)
  bool push_event(std::string_view event, const Coalescing& how, std::string line);

  // The reader's side. Waits until a line is there, the queue is closed or the deadline passes.
  bool pop_wait(std::string& line, std::chrono::steady_clock::time_point deadline);
  bool try_pop(std::string& line);
  // The reader says the line it took last is delivered.
  void delivered();
  // Waits until every queued line was taken and delivered (or the deadline); true when so.
  bool wait_drained(std::chrono::steady_clock::time_point deadline);
  // Wakes the reader; later pushes are discarded.
  void close();

  // Called (outside the queue's lock) whenever a push finds the queue empty: readers that are not
  // threads (a main loop) schedule themselves with it. Set once before the first push.
  void set_wakeup(std::function<void()> wake) { wake_ = std::move(wake); }

  std::size_t size() const;
  std::uint64_t dropped() const;

 private:
  struct Item {
    std::string line;
    std::string key;  // the coalescing key; empty for answers and kept events
    bool kept_event = false;
  };
  void push(Item item, bool& was_empty);

  const std::size_t max_kept_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::list<Item> items_;
  // coalescing key -> its queued lines, oldest first
  std::unordered_map<std::string, std::deque<std::list<Item>::iterator>> latest_;
  std::size_t kept_events_ = 0;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
  bool in_flight_ = false;  // a line was taken and is not delivered yet
  std::function<void()> wake_;
};

}  // namespace zv::shell
