// The AI features' shared state: the runtime folder with its notifier and guard, and the slot naming the
// separation model whose installation runs. Copies share the notifier, the runtime guard and the slot.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/src/ai/runtime_state.h"

namespace zv {

// The id of the model whose installation body runs. Any thread; held only for a read or a write.
class ModelSlot {
 public:
  void set(std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    id_ = std::move(id);
  }
  bool holds(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return id_ == id;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> id_;
};

struct AiState {
  AiRuntimeState runtime;
  std::shared_ptr<ModelSlot> installing = std::make_shared<ModelSlot>();
};

AiState ai_state_new(AiRuntimeState runtime);

}  // namespace zv
