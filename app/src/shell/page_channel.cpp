/*
 * Turns answers and events into JSON lines and puts them on the queues of the pages they are for.
 * A command's answer goes back through the responder its channel made; an event goes from
 * PageHub::emit() to the pages of a snapshot, where deliver() queues it only if the page
 * subscribed or takes all events. The hub's lock guards the list of pages, a channel's own lock
 * its subscriptions.
 */
#include "app/src/shell/page_channel.h"

#include <algorithm>

#include "zorvane-base/src/codec/base64.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::shell {
std::string json_quoted(std::string_view text) {
  std::string out;
  zv::json_write_string(out, text);
  return out;
}

std::string answer_line(const std::string& id_json, const Answer& a) {
  switch (a.kind) {
    case Answer::Kind::OkJson:
      // The answer's text goes in unquoted, so it has to be JSON already.
      return "{\"id\":" + id_json + ",\"ok\":" + a.text + "}";
    case Answer::Kind::OkBytes:
      return "{\"id\":" + id_json + ",\"okBytes\":" + json_quoted(base64_encode(a.bytes)) + "}";
    case Answer::Kind::Err:
      break;
  }
  return "{\"id\":" + id_json + ",\"err\":" + a.text + "}";
}

std::string event_line(const std::string& event, const std::string& payload_json) {
  return "{\"event\":" + json_quoted(event) + ",\"payload\":" + payload_json + "}";
}

Responder PageChannel::responder_for(std::string id_json, std::function<void()> on_answer) {
  // The channel may be gone (a closed page) by the time a slow command answers: the answer is dropped.
  std::weak_ptr<PageChannel> weak = weak_from_this();
  return Responder([weak, id = std::move(id_json), done = std::move(on_answer)](Answer a) {
    if (auto page = weak.lock()) page->queue_.push_answer(answer_line(id, a));
    // Runs even when the page is gone, so a caller counting open requests still gets to zero.
    if (done) done();
  });
}

void PageChannel::listen(const std::string& event, Responder& r) {
  std::lock_guard lock(mu_);
  const std::int64_t id = next_id_++;
  subscriptions_[event].insert(id);
  // Answered under the lock that deliver() takes, so the subscription id is queued before the
  // first event it brings.
  r.ok_json(std::to_string(id));
}

void PageChannel::unlisten(const std::string& event, std::int64_t id) {
  std::lock_guard lock(mu_);
  auto it = subscriptions_.find(event);
  if (it == subscriptions_.end()) return;
  it->second.erase(id);
  // listens() and deliver() test only whether the event has an entry, so one with no ids left must
  // go.
  if (it->second.empty()) subscriptions_.erase(it);
}

bool PageChannel::listens(const std::string& event) const {
  std::lock_guard lock(mu_);
  return subscriptions_.count(event) > 0;
}

void PageChannel::deliver(const std::string& event, const std::string& payload_json, const Coalescing& how) {
  std::lock_guard lock(mu_);
  if (!all_events_ && subscriptions_.count(event) == 0) return;
  queue_.push_event(event, how, event_line(event, payload_json));
}

void PageHub::emit(const std::string& event, const std::string& payload_json) {
  const Coalescing how = event_coalescing(event, payload_json);
  // The hub's lock is already released here; a page removed meanwhile may still get this event.
  for (const auto& page : snapshot()) page->deliver(event, payload_json, how);
}

void PageHub::add(const std::shared_ptr<PageChannel>& page) {
  std::lock_guard lock(mu_);
  pages_.push_back(page);
}

void PageHub::remove(const std::shared_ptr<PageChannel>& page) {
  std::lock_guard lock(mu_);
  pages_.erase(std::remove(pages_.begin(), pages_.end(), page), pages_.end());
}

bool PageHub::anyone_listens(const std::string& event) const {
  for (const auto& page : snapshot())
    if (page->listens(event)) return true;
  return false;
}

std::vector<std::shared_ptr<PageChannel>> PageHub::snapshot() const {
  std::lock_guard lock(mu_);
  return pages_;
}

}  // namespace zv::shell
