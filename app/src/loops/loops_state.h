// The loop tool's part of Core: the loops folder (data root / "loops", created by the first analysis
// that writes there), the files the last successful export wrote (memory only, behind a lock), and the
// notifier of "loops:changed". A copy, as each loop job takes, clones the path and shares the list and
// the notifier. Also the folder's reads and the reveal of the last export.
//
// Per analysed source the folder holds <key>.<stem>.pk (one byte per 128 frames, no header) and
// <key>.<stem>.json (the LoopReport), key being the library's content hash and stem "mix" for the file
// itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/src/core/events.h"
#include "app/src/library/library_service.h"
#include "app/src/loops/loop_records.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct LoopsExportList {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;  // in writing order
};

struct LoopsState {
  std::filesystem::path dir;
  std::shared_ptr<LoopsExportList> last_export;
  ChangeNotifier notifier;
};

// Cannot fail; creates nothing.
LoopsState loops_store_new(std::filesystem::path dir, ChangeNotifier notifier);

std::filesystem::path loops_peaks_path(const LoopsState& state, const std::string& key,
                                       const std::string& stem);
std::filesystem::path loops_report_path(const LoopsState& state, const std::string& key,
                                        const std::string& stem);

// Any thread. The peaks of the source as stored; "loops.notAnalyzed" for any failure to read them, and
// for a stem whose audio changed since its analysis.
AppResult<std::vector<std::uint8_t>> loops_read_peaks(const LoopsState& state, const SourcePath& source);

// Any thread. The stored report, or nothing: unreadable, not a report, another format, no peaks file
// beside it, or a stem whose audio changed since its analysis.
std::optional<LoopReport> loops_read_report(const LoopsState& state, const SourcePath& source);

// Any thread. Selects in the file manager the first file of the last export that still exists;
// "loops.outputMissing" when there is none, "io.error" {detail} when no file manager can be started.
AppResult<void> loops_reveal_output(const LoopsState& state);

}  // namespace zv
