#include "app/src/recorder/take_start.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/src/player/player.h"
#include "app/src/player/player_project.h"
#include "app/src/project/project_service.h"
#include "app/src/recorder/recorder_capture.h"
#include "app/src/recorder/recorder_slot.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr double kTempoTolerance = 0.000001;
constexpr auto kClockWait = std::chrono::seconds(20);
constexpr auto kClockPoll = std::chrono::milliseconds(5);

// Takes line up with the project from time 0, so neither may play faster, slower or shifted.
bool plays_unchanged(const Document& d) {
  return std::fabs(d.speed - 1.0) <= kTempoTolerance && std::fabs(d.semitones) <= kTempoTolerance;
}

bool has_playable_track(const ProjectView& v) {
  return std::any_of(v.document.tracks.begin(), v.document.tracks.end(), [&](const Track& t) {
    return std::find(v.missing.begin(), v.missing.end(), t.id) == v.missing.end();
  });
}

double timeline_end_seconds(const Document& d) {
  double end = 0.0;
  for (const auto& t : d.tracks) end = std::max(end, static_cast<double>(t.source.durationMs) / 1000.0);
  return end;
}

// Starts the project's sound for a take and answers the alignment from the output clock once the
// transport runs.
AppResult<audio::TakeAlignment> start_playback(Player& player, const ProjectView& view, RecordClick click,
                                               double offset_ms) {
  const audio::EngineHandle& engine = *player.engine;
  const PlayerState state = player_state_view(player);
  if (!state.project || *state.project != view.path) {
    const Document& d = view.document;
    ZV_TRY(player_load_project(player, project_playback(view), false, d.playhead, d.looped));
  }
  engine.set_loop(std::nullopt);  // a take plays straight on
  switch (click) {
    case RecordClick::Always:
      engine.metronome_start(true, false);
      break;
    case RecordClick::CountIn:
      engine.metronome_start(true, true);
      break;
    case RecordClick::Off:
      engine.play();
      break;
  }
  // A reading counts once it reflects the orders just sent and the transport is seen moving at the
  // output's pace between two readings: until a seek sent before reaches the mixer, the old position
  // plays on at that pace; the buffer in which playback began publishes the position from before the
  // start; and a transport still waiting for its tracks after a seek stands still while the clock runs.
  // Any of them would misplace the take.
  const auto ordered = engine.mark_transport();
  std::optional<audio::OutputClockTime> previous;
  const auto deadline = std::chrono::steady_clock::now() + kClockWait;
  for (;;) {
    auto clock = engine.output_clock();
    const auto wanted = ordered->generation();
    if (clock && wanted && clock->generation >= *wanted) {
      if (previous && clock->instant_ns > previous->instant_ns) {
        if (take_clock_moves_at_rate(*previous, *clock))
          return audio::TakeAlignment{
              audio::clock_alignment(*clock, offset_ms / 1000.0, engine.output_clock_source())};
        previous = clock;
      } else if (!previous) {
        previous = clock;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      engine.metronome_stop();
      return zv::Err{app_error_new("record.noPlayback")};
    }
    std::this_thread::sleep_for(kClockPoll);
  }
}

}  // namespace

bool take_clock_moves_at_rate(const audio::OutputClockTime& a, const audio::OutputClockTime& b) {
  if (b.generation != a.generation || b.rate != a.rate || b.rate == 0 || b.frames < a.frames) return false;
  const double played = static_cast<double>(b.frames - a.frames);
  const double elapsed = static_cast<double>(b.instant_ns - a.instant_ns) * b.rate / 1e9;
  return std::fabs(played - elapsed) <= b.rate / 1000.0;
}

AppResult<void> recorder_start(RecorderSlot& slot, Player& player, ProjectService& projects,
                               const std::vector<ArmedTrack>& tracks, double offset_ms, RecordClick click) {
  if (!std::isfinite(offset_ms) || std::fabs(offset_ms) > kMaxTakeOffsetMs)
    return zv::Err{app_error_new("record.invalid")};
  const auto view = project_current_view(projects);
  if (!view) return zv::Err{app_error_new("project.notOpen")};
  if (!plays_unchanged(view->document)) return zv::Err{app_error_new("record.tempo")};

  const audio::EngineHandle& engine = *player.engine;
  audio::TakeAlignment alignment = audio::FixedAlignment{0.0};
  if (has_playable_track(*view)) {
    ZV_TRY_ASSIGN(alignment, start_playback(player, *view, click, offset_ms));
  } else if (click != RecordClick::Off) {
    engine.metronome_start(false, false);  // nothing to count in to: the click runs on
  }

  auto started = recorder_start_capture(slot, fs::path(view->path), tracks, alignment,
                                        timeline_end_seconds(view->document));
  if (!started.ok()) {
    engine.pause();
    engine.metronome_stop();
  }
  return started;
}

}  // namespace zv
