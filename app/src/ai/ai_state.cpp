/*
 * Wraps a runtime state together with a new, empty model slot.
 */
#include "app/src/ai/ai_state.h"

#include <utility>

namespace zv {

AiState ai_state_new(AiRuntimeState runtime) {
  return AiState{std::move(runtime)};
}

}  // namespace zv
