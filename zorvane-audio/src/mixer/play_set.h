// The play set: what the output callback plays, handed over by the control thread. One per positioning,
// with a slot per track (its sample ring, its live mix controls and the mixer's own gain ramps for it).
// The control side builds a play set, sends its pointer in an order (mixer_order.h) and touches it again
// only when the mixer hands it back through the return ring; it is freed there, never on the device
// thread. (Not to be confused with render/, the offline mixdown.)
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "zorvane-audio/src/mixer/engine_shared.h"
#include "zorvane-audio/src/ring/spsc_ring.h"
#include "zorvane-dsp/src/lib/ramp.h"

namespace zv::audio {

// The mix controls of one loaded track, written by the mix commands, read by the mixer at every block.
struct TrackMix {
  AtomicF32 gain{1.0f};  // linear, never negative
  AtomicF32 pan{0.0f};   // -1 (left) .. 1 (right)
  std::atomic<bool> mute{false};
  std::atomic<bool> solo{false};
};

// End of material: set by the control thread once the track rings will receive nothing more.
struct StreamStatus {
  std::atomic<bool> finished{false};
};

struct TrackSlot {
  std::shared_ptr<SpscRing<float>> ring;  // consumer end: interleaved stereo at the output rate
  std::shared_ptr<TrackMix> mix;
  dsp::Ramp left;  // device thread only; zero at creation
  dsp::Ramp right;
  // Device thread only: the pan law's gains for the pan last read (two cosines a block per track
  // otherwise). NaN at creation, so the first block computes them.
  float pan_seen = std::numeric_limits<float>::quiet_NaN();
  float pan_left = 1.0f;
  float pan_right = 1.0f;
};

struct PlaySet {
  bool looping = false;
  uint64_t loop_start = 0;  // timeline frames at the output rate
  uint64_t loop_end = 0;    // > loop_start whenever looping
  std::vector<TrackSlot> tracks;
  std::shared_ptr<StreamStatus> status;
  uint64_t start_frame = 0;  // timeline frame of the first sample in the rings
  double ratio = 1.0;        // timeline frames per output frame (the speed)
  // A cross-fade to this set may shift it by up to 10 ms to fall in phase with the set it leaves: set
  // when both carry the same material at the same pitch (a speed change), which would otherwise cancel
  // where the two meet out of phase.
  bool align = false;
  double fraction = 0.0;  // device thread only
};

using PlaySetRing = SpscRing<PlaySet*>;

// Control thread: frees every play set waiting in the return ring (at housekeeping, and once the stream
// is gone).
void free_play_sets(PlaySetRing& ring) noexcept;

}  // namespace zv::audio
