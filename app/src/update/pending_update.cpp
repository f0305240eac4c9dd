#include "app/src/update/pending_update.h"

namespace zv::update {

PendingUpdateSlot::PendingUpdateSlot(std::filesystem::path folder) : folder_(std::move(folder)) {
  package_folder_clear(folder_);
}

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
  // The old package's file is removed after the lock is let go.
}

std::optional<PendingUpdate> PendingUpdateSlot::take() {
  std::lock_guard lock(mu_);
  return std::exchange(held_, std::nullopt);
}

}  // namespace zv::update
