/*
 * Pops orders until none remain, deleting the set in Position and Crossfade; a new set-carrying
 * order needs a branch here.
 */
#include "zorvane-audio/src/mixer/mixer_order.h"

namespace zv::audio {

void free_orders(MixerOrderRing& ring) noexcept {
  MixerOrder o;
  while (ring.pop(o)) {
    if (const auto* p = std::get_if<order::Position>(&o.what)) delete p->set;
    if (const auto* c = std::get_if<order::Crossfade>(&o.what)) delete c->set;
  }
}

}  // namespace zv::audio
