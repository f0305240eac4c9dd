#include "app/src/update/pending_update.h"

namespace zv::update {

std::optional<std::string> PendingUpdateSlot::version() const {
  std::lock_guard lock(mu_);
  if (!held_) return std::nullopt;
  return held_->release.version;
}

void PendingUpdateSlot::replace(PendingUpdate update) {
  std::optional<PendingUpdate> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(held_, std::move(update));
  }
  // The old package (up to 1 GiB) is freed after the lock is let go.
}

std::optional<PendingUpdate> PendingUpdateSlot::take() {
  std::lock_guard lock(mu_);
  return std::exchange(held_, std::nullopt);
}

}  // namespace zv::update
