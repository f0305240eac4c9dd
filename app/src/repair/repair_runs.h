// The run folders of the repairs folder: repairs/<first 16 characters of sha256>/<run name>, built as
// "<run name>.work" holding ".busy" and renamed when complete. Reading and pruning take no lock: the
// marks keep them apart from a job writing its run. A file folder is listed sorted by name, so that ties
// between runs fall the same way on every file system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/repair/repair_records.h"
#include "app/src/repair/repairs_state.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/file/open_folder.h"

namespace zv {

// The first 16 characters (the whole text when shorter).
std::string repair_file_key(std::string_view sha256);
std::filesystem::path repair_file_folder(const RepairsState& state, std::string_view sha256);

// "<unix ms>-<4 lower-case hex digits>": the low 16 bits of the second reading's sub-second nanoseconds.
std::string repair_run_name(std::int64_t unix_ms, std::uint32_t nanos);

struct RunFolders {
  std::filesystem::path work;   // "<run name>.work"
  std::filesystem::path final;  // "<run name>"
  // Both held open from their creation: the job writes, places and removes its run through them,
  // wherever the folders go meanwhile.
  OpenFolder file_folder;
  OpenFolder work_folder;
};
// Creates the file folder with its parents, then the work folder exclusively: when either name of a run
// is taken (two runs of one file in the same millisecond), the next suffix is tried. "io.error" {detail}.
AppResult<RunFolders> repair_create_work_folder(const std::filesystem::path& file_folder,
                                                std::int64_t unix_ms, std::uint32_t nanos);
// The same with the two clock readings of a run's start (0 for a reading before 1970).
AppResult<RunFolders> repair_create_work_folder_now(const std::filesystem::path& file_folder);

// True for a name whose extension (after its last dot, a leading dot not counting) is "work".
bool repair_is_work_name(const std::filesystem::path& name);

// A complete run's result with `dir` set to the folder's path, or nothing.
std::optional<RepairResult> repair_read_run(const std::filesystem::path& dir);

// The complete run of exactly this sha256 with the greatest createdAt (the later by name on a tie).
std::optional<RepairResult> repair_latest_result(const RepairsState& state, std::string_view sha256);

// Deletes every folder of the file folder but the one whose path text is `keep` and those still at
// work (".work" with ".busy"). Plain files stay; failures are ignored.
void repair_prune_other_runs(const RepairsState& state, std::string_view sha256, std::string_view keep);

// Removes every run folder left at work ("<run name>.work", the entry itself, links not followed) in
// every file folder: for start-up, before any repair of this run has begun, when each belongs to a run
// that was killed (a ".busy" there no longer means a job is writing). Failures are ignored.
void repair_sweep_unfinished_runs(const RepairsState& state);

// Whether the path, normalised lexically, lies in (or is) the file folder of that sha256. Nothing on
// disk is consulted.
bool repair_path_in_file_folder(const RepairsState& state, const std::filesystem::path& path,
                                std::string_view sha256);

}  // namespace zv
