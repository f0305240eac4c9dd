// The one downloaded and verified package waiting to be installed. Memory only: lost when the program
// ends. The lock is held only to copy the version, replace the package or take it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/src/update/release_manifest.h"

namespace zv::update {

struct PendingUpdate {
  Release release;
  std::vector<std::uint8_t> bytes;
};

class PendingUpdateSlot {
 public:
  // update_pending_info: the held package's version, or nothing.
  std::optional<std::string> version() const;
  // Drops what was held.
  void replace(PendingUpdate update);
  // The slot is empty afterwards.
  std::optional<PendingUpdate> take();

 private:
  mutable std::mutex mu_;
  std::optional<PendingUpdate> held_;
};

}  // namespace zv::update
