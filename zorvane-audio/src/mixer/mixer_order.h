// What the control thread tells the mixer: typed orders through one single-producer, single-consumer
// ring, applied in order and whole at the start of the mixer's next pass. The mixer alone writes the
// transport it then plays (position, playing, the count-in, the metronome's run) and publishes it with
// the generation of the last transport order it applied, so the control thread can tell a published
// value that already includes its latest order from one that predates it.
#pragma once

#include <cstdint>
#include <type_traits>
#include <variant>

#include "zorvane-audio/src/mixer/play_set.h"
#include "zorvane-audio/src/ring/spsc_ring.h"
#include "zorvane-dsp/src/master/mastering.h"
#include "zorvane-dsp/src/metronome/metronome.h"

namespace zv::audio {

namespace order {
// A new positioning: the mixer plays `set` from its start frame (fading in from silence) and owns it
// until it hands it back through the return ring.
struct Position {
  PlaySet* set = nullptr;
};
// The same material at another speed or pitch: `set` starts at its start frame on the timeline the
// current set plays. The mixer keeps playing the current set until its position reaches that frame (or
// at once, past it, dropping what lies behind), then cross-fades from the one to the other; when nothing
// is audible it simply takes the new set. Not a transport order: the position runs on. A newer one waiting
// replaces this one, which goes back through the return ring.
struct Crossfade {
  PlaySet* set = nullptr;
};
// Play or pause. Either one disarms a count-in that was to start playback.
struct Transport {
  bool playing = false;
};
// Nothing loaded any more: the play set goes back at once, the position is 0, the transport stops.
struct Unload {};
// Restarts the click generator from its first tick with the count-in armed.
struct MetronomeStart {
  bool start_playback = false;       // the transport starts where the count-in ends
  bool stop_after_count_in = false;  // and the clicks stop there
};
struct MetronomeStop {};
// The master chain's settings, already sanitized; `MixerOrder::generation` carries their version.
struct Mastering {
  dsp::Mastering settings;
};
// The clicks' settings (sanitized) and gain, for the running metronome and the next start;
// `MixerOrder::generation` carries their version.
struct MetronomeSettings {
  dsp::MetronomeSettings settings;
  float volume = 1.0f;
};
}  // namespace order

struct MixerOrder {
  // Transport orders: a number that grows with every order the control thread sends. Mastering and
  // metronome settings: their version. A cross-fade: unused. (Counters apart, so a stream of setting changes
  // never holds the transport back.)
  uint64_t generation = 0;
  std::variant<order::Position, order::Transport, order::Unload, order::MetronomeStart, order::MetronomeStop,
               order::Mastering, order::MetronomeSettings, order::Crossfade>
      what;
};
static_assert(std::is_trivially_copyable_v<MixerOrder>, "orders are copied on the device thread");

using MixerOrderKind = decltype(MixerOrder::what);
using MixerOrderRing = SpscRing<MixerOrder>;

// Room for a burst of commands between two device buffers; a ring that stays full means the device has
// stopped calling back.
inline constexpr std::size_t kOrderRingSlots = 32;

// Control thread: frees the play sets of the orders still waiting in a ring whose mixer is gone.
void free_orders(MixerOrderRing& ring) noexcept;

}  // namespace zv::audio
