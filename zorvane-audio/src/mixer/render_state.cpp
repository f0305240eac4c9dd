/*
 * Deletes each state as it is popped, until none remain.
 */
#include "zorvane-audio/src/mixer/render_state.h"

namespace zv::audio {

void free_render_states(StateRing& ring) noexcept {
  RenderState* s = nullptr;
  while (ring.pop(s)) delete s;
}

}  // namespace zv::audio
