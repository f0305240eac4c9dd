/*
 * Holds output lines in production order between the threads that push and the reader that takes
 * them. items_ is the order itself, latest_ indexes its coalesced lines by key, and kept_events_
 * counts the lines under the bound; mu_ guards all three, and a line that goes has to leave the
 * index or the count too. The reader takes a line, writes it, then calls delivered(), without
 * which wait_drained() does not succeed.
 */
#include "app/src/shell/outbound_queue.h"

#include <algorithm>

#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/log/logger.h"

namespace zv::shell {

constexpr Logger kLog("shell");

Coalescing event_coalescing(std::string_view event, std::string_view payload_json) {
  // State snapshots: the newest tells everything the older ones did.
  if (event == "player:state" || event == "project:state") return {std::string(event), 1};
  // 50 frames a second: half a second of them.
  if (event == "mic:frame") return {std::string(event), 25};
  if (event == "jobs:update") {
    auto v = zv::json_parse(payload_json);
    if (!v.ok() || !v.value().is_object()) return {};
    const zv::JsonValue* id = v.value().find("id");
    // Without a usable id the empty key makes this an ordinary event under the bound. The id is
    // written as JSON: the number 7 gives the key jobs:update#7, the string "7" a different one.
    if (!id || !(id->is_integer() || id->is_string())) return {};
    return {std::string(event) + "#" + zv::json_write(*id), 1};
  }
  return {};
}

void OutboundQueue::push(Item item, bool& was_empty) {
  // A line taken but not yet delivered counts as queued here, so a reader at work is not woken
  // again.
  was_empty = items_.empty() && !in_flight_;
  items_.push_back(std::move(item));
}

void OutboundQueue::push_answer(std::string line) {
  bool was_empty = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    push(Item{std::move(line), {}, false}, was_empty);
  }
  cv_.notify_all();
  // Outside the lock, so the callback may use the queue itself.
  if (was_empty && wake_) wake_();
}

bool OutboundQueue::push_event(std::string_view event, const Coalescing& how, std::string line) {
  bool was_empty = false;
  std::uint64_t dropped = 0;
  {
    std::lock_guard lock(mu_);
    if (closed_) return true;
    if (!how.key.empty()) {
      auto& same = latest_[how.key];
      // Makes room first: with keep 25 and 25 queued, the oldest goes and the new line is the
      // 25th. A keep of 0 counts as 1. List iterators stay valid when other items are erased,
      // which latest_ relies on.
      while (!same.empty() && same.size() >= std::max<std::size_t>(how.keep, 1)) {
        items_.erase(same.front());
        same.pop_front();
      }
      push(Item{std::move(line), how.key, false}, was_empty);
      same.push_back(std::prev(items_.end()));
    } else if (kept_events_ >= max_kept_) {
      dropped = ++dropped_;
    } else {
      ++kept_events_;
      push(Item{std::move(line), {}, true}, was_empty);
    }
  }
  if (dropped) {
    // The first drop and then one line per thousand: a stalled reader must not flood the log too.
    if (dropped == 1 || dropped % 1000 == 0)
      kLog.warn("output queue full: event %.*s dropped (%llu dropped so far)", static_cast<int>(event.size()),
                event.data(), static_cast<unsigned long long>(dropped));
    return false;
  }
  cv_.notify_all();
  if (was_empty && wake_) wake_();
  return true;
}

bool OutboundQueue::try_pop(std::string& line) {
  std::lock_guard lock(mu_);
  if (items_.empty()) return false;
  Item& front = items_.front();
  if (!front.key.empty()) {
    // The oldest queued line of its key is this one.
    auto it = latest_.find(front.key);
    if (it != latest_.end()) {
      it->second.pop_front();
      // An empty entry is removed, or the map would grow with each new job id.
      if (it->second.empty()) latest_.erase(it);
    }
  }
  if (front.kept_event) --kept_events_;
  line = std::move(front.line);
  items_.pop_front();
  in_flight_ = true;
  return true;
}

bool OutboundQueue::pop_wait(std::string& line, std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, deadline, [&] { return !items_.empty() || closed_; })) return false;
    if (items_.empty()) return false;
  }
  return try_pop(line);
}

void OutboundQueue::delivered() {
  {
    std::lock_guard lock(mu_);
    in_flight_ = false;
  }
  cv_.notify_all();
}

bool OutboundQueue::wait_drained(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [&] { return items_.empty() && !in_flight_; });
}

void OutboundQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    items_.clear();
    // latest_ points into items_, so the two are cleared together.
    latest_.clear();
    kept_events_ = 0;
  }
  cv_.notify_all();
}

std::size_t OutboundQueue::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

std::uint64_t OutboundQueue::dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

}  // namespace zv::shell
