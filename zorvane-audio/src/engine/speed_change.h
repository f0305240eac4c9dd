// A speed or pitch change while the set plays. Rebuilding the streams in place would leave the device
// nothing to play until the new rings were primed, and would keep the control thread from the next
// change of a slider meanwhile. Instead the new streams are built beside the playing ones, a step per
// turn of the control loop, from a timeline frame a little ahead of the position (about as far as the
// build takes); the old streams play on, and once the new rings hold enough, the mixer cross-fades from
// the one to the other at that frame. A newer change drops the build in progress: only the last value
// is ever built to the end. Control thread.
#pragma once

#include "zorvane-audio/src/engine/control_thread.h"

namespace zv::audio {

// Starts building streams at the loaded set's speed and pitch beside the playing ones, replacing a build
// in progress. Its failure is the engine's error, as a failed rebuild's is: the transport stops and the
// set keeps the values its streams play.
void engine_begin_speed_change(EngineState& st);
// One bounded step of the build in progress: priming the new rings, then handing them over.
void engine_advance_speed_change(EngineState& st);
// Drops the build in progress; its readers become the spare ones.
void engine_cancel_speed_change(EngineState& st);
// Keeps readers no streams use as the set's spare ones, unless those it has already hold more of the
// processors (making them is what a change would wait for).
void engine_keep_spare(LoadedSet& set, StretchedReader&& r);

// Output frames the new rings hold beyond what is dropped at the hand-over: the pump refills them long
// before the mixer reaches the end of it.
inline constexpr double kHandoverMargin = 0.1;  // seconds

}  // namespace zv::audio
