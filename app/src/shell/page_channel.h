// One reader of the back end (the window's page, a test-mode page connection, the headless output) and
// the hub that sends events to all of them. Transport-neutral: a transport reads the channel's queue and
// delivers its lines; everything the back end says to that reader goes through that one queue, so answers
// and events keep the order in which they were produced, and an event reaches a page only after the
// answer of the listen call that asked for it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/src/shell/app_handle.h"
#include "app/src/shell/ipc.h"
#include "app/src/shell/outbound_queue.h"

namespace zv::shell {

// `text` as a JSON string.
std::string json_quoted(std::string_view text);

// The answer line of a request ({"id":..,"ok":..} ...); `id_json` is the request's id as JSON text.
std::string answer_line(const std::string& id_json, const Answer& a);
std::string event_line(const std::string& event, const std::string& payload_json);

class PageChannel : public std::enable_shared_from_this<PageChannel> {
 public:
  // `all_events`: the reader gets every event whether it listens or not (the headless output).
  explicit PageChannel(std::string label, bool all_events = false, std::size_t max_kept_events = 4096)
      : label_(std::move(label)), all_events_(all_events), queue_(max_kept_events) {}

  const std::string& label() const { return label_; }
  OutboundQueue& queue() { return queue_; }

  // A responder whose answer goes into this channel's queue as the answer line of `id_json`;
  // `on_answer`, when set, runs once the answer is queued.
  Responder responder_for(std::string id_json, std::function<void()> on_answer = {});

  // any thread. Subscribes and answers the new id through `r` in one step: the answer is queued
  // before any event of that name.
  void listen(const std::string& event, Responder& r);
  // Ends one subscription; an unknown id is not an error (the page may unlisten twice).
  void unlisten(const std::string& event, std::int64_t id);
  bool listens(const std::string& event) const;

  // any thread, never blocks on the reader
  void deliver(const std::string& event, const std::string& payload_json, const Coalescing& how);
  // Lines that are not answers of a request ({"ready":true} ...), queued in order like answers.
  void push_line(std::string line) { queue_.push_answer(std::move(line)); }

 private:
  const std::string label_;
  const bool all_events_;
  OutboundQueue queue_;
  mutable std::mutex mu_;
  std::map<std::string, std::set<std::int64_t>> subscriptions_;
  std::int64_t next_id_ = 1;
};

// The event sink of the application handle: every emission goes to the channels that want it.
class PageHub : public EventSink {
 public:
  void emit(const std::string& event, const std::string& payload_json) override;  // any thread

  void add(const std::shared_ptr<PageChannel>& page);
  void remove(const std::shared_ptr<PageChannel>& page);
  // Whether some page listens to `event` (a channel that takes every event does not count: it never asked).
  bool anyone_listens(const std::string& event) const;

 private:
  std::vector<std::shared_ptr<PageChannel>> snapshot() const;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<PageChannel>> pages_;
};

}  // namespace zv::shell
