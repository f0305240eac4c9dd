// Takes into a project's media folder and input monitoring, each under the recorder slot's lock for its
// whole run (the exchanges with "audio-record" included). Command threads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/src/recorder/recorder_args.h"
#include "app/src/recorder/recorder_slot.h"
#include "zorvane-audio/src/record/recorder.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv::audio {
class EngineHandle;
}

namespace zv {

inline constexpr std::size_t kMaxArmedTracks = 8;

// Checks the recorder and the tracks ("record.notOpen", "record.busy", "record.invalid": 1 to 8 tracks,
// each with a name that is not blank, one or two channels, each below the input's channel count),
// creates "<project>/media" ("io.error"; a link there is refused, own_folder_create), plans one file per
// track ("<safe name> - prise <n>.wav", the first n whose file is not there nor planned for an earlier track)
// and has the recorder start writing them. `timeline_end` (seconds) bounds the leading silence the recorder
// may write.
AppResult<void> recorder_start_capture(RecorderSlot& slot, const std::filesystem::path& project_folder,
                                       const std::vector<ArmedTrack>& tracks,
                                       const audio::TakeAlignment& alignment, double timeline_end);

struct StoppedTake {
  std::string name;  // the planned take's name, "?" for a file no take planned
  audio::TakeInfo take;
};
struct StoppedRecording {
  std::filesystem::path project_path;
  std::vector<StoppedTake> takes;
  // The recorder's error when the take ended badly (a write failure, the size limit, its thread gone).
  // `takes` then holds the planned takes whose files are on disk: what was recorded stays usable.
  std::optional<AppError> failure;
};
// "record.notOpen", "record.notRecording"; otherwise the take leaves the slot whatever the recorder
// answers.
AppResult<StoppedRecording> recorder_stop_capture(RecorderSlot& slot);

// Monitoring routes of the tracks whose monitor flag is set: a stereo track's channels to the left and
// right outputs, a mono track's channel to both.
std::vector<audio::MonitorRoute> recorder_monitor_routes(const std::vector<ArmedTrack>& tracks);

// With routes: monitoring on in the engine, its monitor input connected to the recorder once (waiting up
// to 2 s for an open output), the routes sent and the monitor gain set from `gain_db` (limited to -60..+12
// dB); answers true. Without: routes cleared, gain 0, monitoring off when it was connected; answers false.
// "record.notOpen", "record.monitorUnavailable", the recorder's "record.monitorRate".
AppResult<bool> recorder_monitor_apply(RecorderSlot& slot, const audio::EngineHandle& engine,
                                       const std::vector<ArmedTrack>& tracks, float gain_db);

}  // namespace zv
