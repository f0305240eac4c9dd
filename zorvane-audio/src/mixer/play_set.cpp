/*
 * Pops pointers until the ring is empty, deleting each set popped.
 */
#include "zorvane-audio/src/mixer/play_set.h"

namespace zv::audio {

void free_play_sets(PlaySetRing& ring) noexcept {
  PlaySet* s = nullptr;
  while (ring.pop(s)) delete s;
}

}  // namespace zv::audio
