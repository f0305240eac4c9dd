// The mastering area's part of Core: the latest project loudness report of this run (memory only, empty
// at every start) behind its own lock, and the notifier of "master:changed". Copies share both.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/src/core/events.h"
#include "zorvane-base/src/json/json_value.h"
#include "zorvane-dsp/src/master/mastering.h"

namespace zv {

struct LoudnessReport {
  std::string path;                  // the project folder as the request named it
  dsp::Mastering mastering;          // the settings of the render behind the values, with the gain it used
  std::optional<double> integrated;  // LUFS; absent when nothing passed the gates
  double truePeakDb = -150.0;        // never below -150
  std::optional<double> target;      // LUFS, as asked
  std::int64_t measuredAt = 0;       // ms since the Unix epoch
};

struct MasterReportSlot {
  std::mutex mutex;
  std::optional<LoudnessReport> report;  // under `mutex`
};

struct MasterState {
  std::shared_ptr<MasterReportSlot> slot;
  ChangeNotifier notifier;  // "master:changed"
};

MasterState master_state_new(ChangeNotifier notifier);

// Any thread. A copy of the latest report, or nothing before the first successful measurement.
std::optional<LoudnessReport> master_latest_loudness(const MasterState& state);

// Any thread. Replaces the report under the lock, then announces it with the lock released.
void master_replace_report(const MasterState& state, LoudnessReport report);

// {"path","mastering","integrated","truePeakDb","target","measuredAt"}; a float that is not finite is null.
JsonValue loudness_report_to_json(const LoudnessReport& r);

}  // namespace zv
