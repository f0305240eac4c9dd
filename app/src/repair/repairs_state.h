// The repair area's part of Core: the repairs folder (data root / "repairs", created by the first job
// that needs it) and the notifier of "repair:changed". A copy clones the path and shares the notifier.
#pragma once

#include <filesystem>

#include "app/src/core/events.h"

namespace zv {

struct RepairsState {
  std::filesystem::path dir;
  ChangeNotifier notifier;
};

inline RepairsState repairs_state_new(const std::filesystem::path& data_root, ChangeNotifier notifier) {
  return RepairsState{data_root / "repairs", std::move(notifier)};
}

}  // namespace zv
