// When the user asks to close the window: the page decides (it may offer to save the open project) when
// it listens to "window:closeRequested"; a page that does not listen closes at once. A page that got the
// request and shows no sign of life (no call since) can be closed by asking again 5 s or more later: a
// hung page must never keep the window open. The exit hook still runs (the open project is autosaved).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace zv::shell {

class CloseGuard {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  enum class Action {
    AskPage,  // send "window:closeRequested"; the page closes the window itself
    Close,    // close now
    Wait,     // an unanswered request is less than 5 s old: nothing new happens
  };
  static constexpr std::chrono::seconds kPatience{5};

  explicit CloseGuard(Clock clock = [] { return std::chrono::steady_clock::now(); })
      : clock_(std::move(clock)) {}

  // any thread
  Action request(bool page_listens);
  // Any request of the page after the close was asked for: it is alive and handling it.
  void page_activity();

 private:
  Clock clock_;
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> asked_at_;  // an unanswered request
};

}  // namespace zv::shell
