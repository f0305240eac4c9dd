#include "app/src/recorder/recorder_capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/src/player/audio_app_error.h"
#include "app/src/project/file_names.h"
#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-base/src/file/own_folder.h"
#include "zorvane-base/src/file/place_new.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/path/path_text.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr auto kOutputWait = std::chrono::seconds(2);
constexpr auto kOutputPoll = std::chrono::milliseconds(10);
constexpr float kMonitorMinDb = -60.0f;
constexpr float kMonitorMaxDb = 12.0f;

bool armed_track_valid(const ArmedTrack& t, uint16_t input_channels) {
  if (utf8_trim(t.name).empty()) return false;
  if (t.channels.empty() || t.channels.size() > 2) return false;
  return std::all_of(t.channels.begin(), t.channels.end(), [&](uint16_t c) { return c < input_channels; });
}

// The takes of one start, in track order: each the first free number for its name.
std::vector<RecordingTake> plan_takes(const fs::path& media, const std::vector<ArmedTrack>& tracks) {
  std::vector<RecordingTake> planned;
  for (const auto& t : tracks) {
    const std::string name(utf8_trim(t.name));
    const std::string safe = sanitize_file_name(name);
    for (unsigned long n = 1;; ++n) {
      const std::string number = std::to_string(n);
      fs::path file = media / (safe + " - prise " + number + ".wav");
      // Anything there, a dangling link included, keeps its name: the take file is created exclusively.
      const bool taken = name_taken(file) || std::any_of(planned.begin(), planned.end(), [&](const auto& p) {
                           return path_eq(p.path, file);
                         });
      if (taken) continue;
      planned.push_back(RecordingTake{name + " (prise " + number + ")", std::move(file)});
      break;
    }
  }
  return planned;
}

std::string take_name_for(const RecordingContext& rec, const fs::path& file) {
  for (const auto& t : rec.takes)
    if (path_eq(t.path, file)) return t.name;
  return "?";
}

}  // namespace

AppResult<void> recorder_start_capture(RecorderSlot& slot, const fs::path& project_folder,
                                       const std::vector<ArmedTrack>& tracks,
                                       const audio::TakeAlignment& alignment, double timeline_end) {
  std::lock_guard lock(slot.mutex);
  if (!slot.recorder) return Err{app_error_new("record.notOpen")};
  if (slot.recording) return Err{app_error_new("record.busy")};
  if (tracks.empty() || tracks.size() > kMaxArmedTracks) return Err{app_error_new("record.invalid")};
  const uint16_t input_channels = slot.recorder->channels();
  for (const auto& t : tracks)
    if (!armed_track_valid(t, input_channels)) return Err{app_error_new("record.invalid")};

  const fs::path media = project_folder / "media";
  ZV_TRY(own_folder_create(media));

  std::vector<RecordingTake> planned = plan_takes(media, tracks);
  std::vector<audio::TakeSpec> specs;
  specs.reserve(planned.size());
  for (std::size_t i = 0; i < planned.size(); ++i) specs.push_back({planned[i].path, tracks[i].channels});
  auto started = audio::recorder_request_start(*slot.recorder, std::move(specs), alignment, timeline_end);
  if (!started.ok()) return Err{apperror_from_audio(started.error())};
  slot.recording = RecordingContext{project_folder, std::move(planned)};
  return Ok{};
}

AppResult<StoppedRecording> recorder_stop_capture(RecorderSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.recorder) return Err{app_error_new("record.notOpen")};
  if (!slot.recording) return Err{app_error_new("record.notRecording")};
  RecordingContext rec = std::move(*slot.recording);
  slot.recording.reset();

  StoppedRecording out{rec.project_path, {}, std::nullopt};
  auto stopped = audio::recorder_request_stop(*slot.recorder);
  if (stopped.ok()) {
    for (auto& info : stopped.value()) {
      std::string name = take_name_for(rec, info.path);
      out.takes.push_back(StoppedTake{std::move(name), std::move(info)});
    }
    return out;
  }
  // The recorder has closed the files with true headers but answers only its error: the planned takes
  // whose files are there are what was recorded. A file that received no frame was deleted.
  out.failure = apperror_from_audio(stopped.error());
  for (auto& t : rec.takes) {
    if (!regular_file_exists(t.path)) continue;
    audio::TakeInfo info;
    info.path = t.path;
    info.sample_rate = slot.recorder->sample_rate();
    out.takes.push_back(StoppedTake{std::move(t.name), std::move(info)});
  }
  return out;
}

std::vector<audio::MonitorRoute> recorder_monitor_routes(const std::vector<ArmedTrack>& tracks) {
  std::vector<audio::MonitorRoute> routes;
  for (const auto& t : tracks) {
    if (!t.monitor) continue;
    if (t.channels.size() == 2) {
      routes.push_back({t.channels[0], 0});
      routes.push_back({t.channels[1], 1});
    } else if (t.channels.size() == 1) {
      routes.push_back({t.channels[0], 2});
    }
  }
  return routes;
}

AppResult<bool> recorder_monitor_apply(RecorderSlot& slot, const audio::EngineHandle& engine,
                                       const std::vector<ArmedTrack>& tracks, float gain_db) {
  std::vector<audio::MonitorRoute> routes = recorder_monitor_routes(tracks);
  std::lock_guard lock(slot.mutex);
  if (!slot.recorder) return Err{app_error_new("record.notOpen")};
  audio::RecorderHandle& recorder = *slot.recorder;

  if (routes.empty()) {
    audio::recorder_request_monitor(recorder, {});
    engine.set_monitor_gain(0.0f);
    if (slot.monitor_connected) {
      engine.set_monitoring(false);
      slot.monitor_connected = false;
    }
    return false;
  }

  engine.set_monitoring(true);
  // The output opens on the control thread; the rate is an atomic read that needs no lock of ours.
  const auto deadline = std::chrono::steady_clock::now() + kOutputWait;
  while (!engine.output_rate() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kOutputPoll);

  // A rate mismatch is answered before the monitor input is taken: taken, it would be lost to the next
  // attempt (the engine hands it out once per output stream).
  if (const auto rate = engine.output_rate(); rate && *rate != recorder.sample_rate())
    return Err{apperror_from_audio(audio::AudioError(
        "record.monitorRate", std::to_string(recorder.sample_rate()) + " / " + std::to_string(*rate)))};
  // A fresh input belongs to the output now open. Without one, a recorder opened since the last
  // connection takes over the input its predecessor had, which the same output still reads.
  if (auto fresh = engine.take_monitor_input()) {
    auto connected = audio::recorder_connect_monitor(recorder, *fresh);
    if (!connected.ok()) return Err{apperror_from_audio(connected.error())};
    slot.monitor_input = std::move(fresh);
    slot.monitor_connected = true;
  } else if (!slot.monitor_connected) {
    if (!slot.monitor_input) return Err{app_error_new("record.monitorUnavailable")};
    auto connected = audio::recorder_connect_monitor(recorder, *slot.monitor_input);
    if (!connected.ok()) return Err{apperror_from_audio(connected.error())};
    slot.monitor_connected = true;
  }
  audio::recorder_request_monitor(recorder, std::move(routes));
  const float g = std::clamp(gain_db, kMonitorMinDb, kMonitorMaxDb);
  engine.set_monitor_gain(std::pow(10.0f, g / 20.0f));
  return true;
}

}  // namespace zv
