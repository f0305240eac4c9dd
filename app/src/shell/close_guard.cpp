/*
 * Decides what a close request does from whether the page listens and how long an earlier request
 * has gone unanswered.
 */
#include "app/src/shell/close_guard.h"

namespace zv::shell {

CloseGuard::Action CloseGuard::request(bool page_listens) {
  std::lock_guard lock(mu_);
  if (!page_listens) return Action::Close;
  const auto now = clock_();
  if (!asked_at_) {
    asked_at_ = now;
    return Action::AskPage;
  }
  // Asking again does not restart the delay: requests at 0, 3 and 6 s give AskPage, Wait and
  // Close.
  return now - *asked_at_ >= kPatience ? Action::Close : Action::Wait;
}

void CloseGuard::page_activity() {
  std::lock_guard lock(mu_);
  asked_at_.reset();
}

}  // namespace zv::shell
