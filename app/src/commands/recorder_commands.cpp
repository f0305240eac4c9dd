// Recorder bodies. A take belongs to the project open when it started; its files stay in that project's
// media folder whatever a later step of the stop does.
#include "app/src/commands/recorder_commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "app/src/commands/call.h"
#include "app/src/commands/project_commands.h"
#include "app/src/core/path_text.h"
#include "app/src/library/library_service.h"
#include "app/src/player/player.h"
#include "app/src/player/player_project.h"
#include "app/src/project/project_history.h"
#include "app/src/project/project_service.h"
#include "app/src/recorder/recorder_capture.h"
#include "app/src/recorder/recorder_slot.h"
#include "app/src/settings/settings.h"
#include "zorvane-audio/src/host/host_select.h"
#include "zorvane-audio/src/record/take_name.h"

namespace zv::commands {
namespace fs = std::filesystem;

namespace {

constexpr double kMaxOffsetMs = 500.0;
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

// Whether the frames played between two readings match the time between them, within a millisecond.
bool clock_moves_at_rate(const audio::OutputClockTime& a, const audio::OutputClockTime& b) {
  if (b.rate != a.rate || b.rate == 0 || b.frames < a.frames) return false;
  const double played = static_cast<double>(b.frames - a.frames);
  const double elapsed = static_cast<double>(b.instant_ns - a.instant_ns) * b.rate / 1e9;
  return std::fabs(played - elapsed) <= b.rate / 1000.0;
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
  // A reading counts once the transport is seen moving at the output's pace between two readings: the
  // buffer in which playback began publishes the position from before the start, and a transport still
  // waiting for its tracks after a seek stands still while the clock runs. Either would misplace the take.
  std::optional<audio::OutputClockTime> previous;
  const auto deadline = std::chrono::steady_clock::now() + kClockWait;
  for (;;) {
    if (auto clock = engine.output_clock()) {
      if (previous && clock->instant_ns > previous->instant_ns) {
        if (clock_moves_at_rate(*previous, *clock))
          return audio::TakeAlignment{audio::clock_alignment(*clock, offset_ms / 1000.0)};
        previous = clock;
      } else if (!previous) {
        previous = clock;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      engine.metronome_stop();
      return app_err("record.noPlayback");
    }
    std::this_thread::sleep_for(kClockPoll);
  }
}

AppResult<void> recorder_start(RecorderContext& ctx, const std::vector<ArmedTrack>& tracks, double offset_ms,
                               RecordClick click) {
  if (!std::isfinite(offset_ms) || std::fabs(offset_ms) > kMaxOffsetMs) return app_err("record.invalid");
  const auto view = project_current_view(ctx.projects);
  if (!view) return app_err("project.notOpen");
  if (!plays_unchanged(view->document)) return app_err("record.tempo");

  const audio::EngineHandle& engine = *ctx.player.engine;
  audio::TakeAlignment alignment = audio::FixedAlignment{0.0};
  if (has_playable_track(*view)) {
    ZV_TRY_ASSIGN(alignment, start_playback(ctx.player, *view, click, offset_ms));
  } else if (click != RecordClick::Off) {
    engine.metronome_start(false, false);  // nothing to count in to: the click runs on
  }

  auto started = recorder_start_capture(ctx.recorder, fs::path(view->path), tracks, alignment,
                                        timeline_end_seconds(view->document));
  if (!started.ok()) {
    engine.pause();
    engine.metronome_stop();
  }
  return started;
}

// Mutes the earlier takes of the names just recorded: tracks that are themselves takes ("X (prise n)")
// of the same base as a new take. The bare "X" and unrelated tracks keep their state. Answers whether a
// track changed.
bool mute_older_takes(Document& doc, std::size_t new_count) {
  const std::size_t first_new = doc.tracks.size() - std::min(new_count, doc.tracks.size());
  std::vector<std::string> new_names, new_bases;
  for (std::size_t i = first_new; i < doc.tracks.size(); ++i) {
    new_names.push_back(doc.tracks[i].name);
    new_bases.emplace_back(audio::recorder_take_name(doc.tracks[i].name));
  }
  auto contains = [](const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };
  bool changed = false;
  for (auto& t : doc.tracks) {
    const std::string_view base = audio::recorder_take_name(t.name);
    if (t.mute || base == t.name || !contains(new_bases, base) || contains(new_names, t.name)) continue;
    t.mute = true;
    changed = true;
  }
  return changed;
}

AppResult<ProjectView> add_takes(RecorderContext& ctx, const StoppedRecording& stopped) {
  const auto open = project_current_view(ctx.projects);
  if (!open || !path_eq(fs::path(open->path), stopped.project_path)) return app_err("record.projectClosed");

  std::vector<NewTrack> items;
  items.reserve(stopped.takes.size());
  for (const auto& t : stopped.takes) {
    ZV_TRY_ASSIGN(TrackProbe p, media_probe_for_track(ctx.library, t.take.path));
    items.push_back(
        NewTrack{t.name, TrackSource{path_relative_slashes(stopped.project_path, t.take.path),
                                     std::move(p.sha256), p.duration_ms, p.sample_rate, p.channels}});
  }
  ZV_TRY_ASSIGN(ProjectView view, project_append_tracks(ctx.projects, items));
  Document doc = view.document;
  if (mute_older_takes(doc, items.size())) {
    ZV_TRY_ASSIGN(view, project_apply_document(ctx.projects, std::move(doc), std::nullopt));
  }
  ZV_TRY_ASSIGN(view, project_save_current(ctx.projects, std::nullopt));
  return engine_sync_project_view(ctx.player, std::move(view));
}

AppResult<ProjectView> recorder_stop(RecorderContext& ctx) {
  const audio::EngineHandle& engine = *ctx.player.engine;
  engine.pause();
  engine.metronome_stop();
  ZV_TRY_ASSIGN(StoppedRecording stopped, recorder_stop_capture(ctx.recorder));
  // A take that ended on a failure still adds what it recorded; the failure is the answer after that,
  // unless a later step fails, whose error tells what the project lacks.
  if (stopped.failure && stopped.takes.empty()) return Err{*stopped.failure};
  ZV_TRY_ASSIGN(ProjectView view, add_takes(ctx, stopped));
  if (stopped.failure) return Err{*stopped.failure};
  return view;
}

}  // namespace

void cmd_recorder_open(RecorderContext& ctx, Call& call) {
  ZV_ARG(device, arg_opt_string(call.args(), "device"));
  const Settings settings = ctx.settings.get();
  const std::optional<uint32_t> output_rate = ctx.player.engine->output_rate();
  // At the output's rate the input can be monitored, which needs both rates equal.
  const std::optional<uint32_t> requested = output_rate ? output_rate : settings.sample_rate;
  auto host = audio::host::process_audio_host();
  auto info =
      recorder_start_locked(ctx.recorder, host.ok() ? host.value() : nullptr,
                            device ? device : settings.input_device, requested, output_rate, call.emitter());
  call.answer(std::move(info), [](const RecorderInfo& i) {
    return recorder_info_to_json(i.device, i.sample_rate, i.channels, i.output_rate);
  });
}

void cmd_recorder_monitor(RecorderContext& ctx, Call& call) {
  ZV_ARG(tracks, arg_required<std::vector<ArmedTrack>>(call.args(), "tracks", armed_tracks_from_json));
  ZV_ARG(gain_db, arg_f32(call.args(), "gainDb"));
  call.answer(recorder_monitor_apply(ctx.recorder, *ctx.player.engine, tracks, gain_db),
              [](bool on) { return JsonValue(on); });
}

void cmd_recorder_start(RecorderContext& ctx, Call& call) {
  ZV_ARG(tracks, arg_required<std::vector<ArmedTrack>>(call.args(), "tracks", armed_tracks_from_json));
  ZV_ARG(offset_ms, arg_f64(call.args(), "offsetMs"));
  ZV_ARG(click, arg_required<RecordClick>(call.args(), "click", record_click_from_json));
  call.answer(recorder_start(ctx, tracks, offset_ms, click));
}

void cmd_recorder_stop(RecorderContext& ctx, Call& call) {
  call.answer(recorder_stop(ctx), project_view_json);
}

void cmd_recorder_close(RecorderContext& ctx, Call& call) {
  recorder_close(ctx.recorder, ctx.player.engine.get());
  call.ok_null();
}

}  // namespace zv::commands
