// Starting a take on the armed tracks while the open project plays: the project's checks, its sound
// started with the chosen click, the output clock polled until the transport is seen moving as it was
// just ordered, and the capture begun from that reading. Command threads.
#pragma once

#include <vector>

#include "app/src/recorder/recorder_args.h"
#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct Player;
struct ProjectService;
struct RecorderSlot;

inline constexpr double kMaxTakeOffsetMs = 500.0;

// "record.invalid" for an offset that is not finite or beyond ±500 ms, "project.notOpen", "record.tempo"
// when the project plays faster, slower or shifted; with a playable track, the project loaded and
// started ("record.noPlayback" when its transport is not seen moving within 20 s), else the click alone
// when one is asked for; then the capture's errors, on which the transport and the click stop.
AppResult<void> recorder_start(RecorderSlot& slot, Player& player, ProjectService& projects,
                               const std::vector<ArmedTrack>& tracks, double offset_ms, RecordClick click);

// ---- the parts, for their tests

// Whether the frames played between two readings of one transport order match the time between them,
// within a millisecond.
bool take_clock_moves_at_rate(const audio::OutputClockTime& a, const audio::OutputClockTime& b);

}  // namespace zv
