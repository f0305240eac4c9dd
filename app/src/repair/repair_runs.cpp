/*
 * Names, creates, reads and deletes the folders that hold repair runs. A run starts as a ".work"
 * folder inside the folder of its source file, and the readers ignore it for as long as it has
 * that ending. Creation reports its errors to the caller; reading and deleting skip whatever
 * cannot be listed, read or removed.
 */
#include "app/src/repair/repair_runs.h"

#include <sys/stat.h>
#include <algorithm>
#include <chrono>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "app/src/core/clock.h"
#include "app/src/core/dir_walk.h"
#include "app/src/library/lookups.h"
#include "zorvane-base/src/file/place_new.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// Suffixes tried before giving up: far more runs of one file than start in one millisecond.
constexpr std::uint32_t kRunNameAttempts = 256;

// Path components with empty ones (a trailing separator) dropped.
std::vector<fs::path> components(const fs::path& p) {
  // A trailing separator leaves an empty last component, so "a/b/" would otherwise differ from
  // "a/b". Normalising first also folds "a/b/../c" into "a/c".
  std::vector<fs::path> out;
  for (const auto& c : p.lexically_normal()) {
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

}  // namespace

// Two hashes with the same first 16 characters share a folder, which is why repair_latest_result
// compares the full hash.
std::string repair_file_key(std::string_view sha256) {
  return std::string(sha256.substr(0, 16));
}

fs::path repair_file_folder(const RepairsState& state, std::string_view sha256) {
  return state.dir / repair_file_key(sha256);
}

std::string repair_run_name(std::int64_t unix_ms, std::uint32_t nanos) {
  char hex[8];
  // Four digits and the terminating null fit the buffer because of the mask. For nanos 123456789,
  // which is 0x75bcd15, the suffix is "cd15".
  std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(nanos & 0xFFFFu));
  return std::to_string(unix_ms) + "-" + hex;
}

AppResult<RunFolders> repair_create_work_folder(const fs::path& file_folder, std::int64_t unix_ms,
                                                std::uint32_t nanos) {
  std::error_code ec;
  fs::create_directories(file_folder, ec);
  if (ec) return Err{apperror_from_io(ec)};
  auto folder = OpenFolder::open(file_folder);
  if (!folder.ok()) return Err{apperror_from_io(folder.error())};
  // Adding i moves on to the next suffix, and the mask wraps it, so "ffff" is followed by "0000".
  for (std::uint32_t i = 0; i < kRunNameAttempts; ++i) {
    const std::string name = repair_run_name(unix_ms, nanos + i);
    struct stat st {};
    // Only ENOENT counts as free. The final name is tested as well as the work name because the
    // finished folder is renamed to it.
    if (folder.value().stat_of(name, st) != ENOENT) continue;
    // Exclusive: a work folder that exists belongs to another run, whose clean-up would take ours.
    auto work = folder.value().make_child(name + ".work");
    if (work.ok())
      return RunFolders{file_folder / (name + ".work"), file_folder / name, std::move(folder).value(),
                        std::move(work).value()};
    // A taken work name is worth another suffix; any other error ends the search at once.
    if (work.error().os_code != EEXIST) return Err{apperror_from_io(work.error())};
  }
  return Err{apperror_from_errno(EEXIST)};
}

AppResult<RunFolders> repair_create_work_folder_now(const fs::path& file_folder) {
  const auto first = system_time_to_unix(std::chrono::system_clock::now());
  const auto second = system_time_to_unix(std::chrono::system_clock::now());
  return repair_create_work_folder(file_folder, first ? first->millis() : 0, second ? second->nanos : 0);
}

bool repair_is_work_name(const fs::path& name) {
  return name.filename().extension() == ".work";
}

std::optional<RepairResult> repair_read_run(const fs::path& dir) {
  if (repair_is_work_name(dir)) return std::nullopt;
  auto text = library_read_report_text(dir / "repair.json");
  if (!text) return std::nullopt;
  auto result = repair_result_from_json(*text);
  if (!result.ok()) return std::nullopt;
  RepairResult r = std::move(result).value();
  r.dir = path_text(dir);
  // The report alone does not make a run complete: both sound files must be there too.
  if (!regular_file_exists(dir / "repaired.wav") || !regular_file_exists(dir / "removed.wav"))
    return std::nullopt;
  return r;
}

std::optional<RepairResult> repair_latest_result(const RepairsState& state, std::string_view sha256) {
  const fs::path folder = repair_file_folder(state, sha256);
  auto names = dir_sorted_names(folder);
  if (!names) return std::nullopt;
  std::optional<RepairResult> best;
  for (const auto& name : *names) {
    auto run = repair_read_run(folder / name);
    if (!run || run->source_sha256 != sha256) continue;
    // Names arrive sorted, so "greater or equal" lets the later name win when two runs have the
    // same created_at.
    if (!best || run->created_at >= best->created_at) best = std::move(run);
  }
  return best;
}

void repair_prune_other_runs(const RepairsState& state, std::string_view sha256, std::string_view keep) {
  const fs::path folder = repair_file_folder(state, sha256);
  auto names = dir_sorted_names(folder);
  if (!names) return;
  for (const auto& name : *names) {
    const fs::path path = folder / name;
    // Compared as text, so keep has to be spelled as path_text gives it, as the dir of a run from
    // repair_read_run is.
    if (path_text(path) == keep) continue;
    if (repair_is_work_name(name) && regular_file_exists(path / ".busy")) continue;  // a run in progress
    std::error_code ec;
    // The entry itself, links not followed: only real folders go.
    if (!fs::is_directory(fs::symlink_status(path, ec))) continue;
    fs::remove_all(path, ec);
  }
}

void repair_sweep_unfinished_runs(const RepairsState& state) {
  auto files = dir_sorted_names(state.dir);
  if (!files) return;
  for (const auto& file : *files) {
    const fs::path folder = state.dir / file;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
    auto names = dir_sorted_names(folder);
    if (!names) continue;
    for (const auto& name : *names) {
      const fs::path path = folder / name;
      // Unlike pruning, this does not look at ".busy", so calling it while a job is writing would
      // delete that job's run.
      if (!repair_is_work_name(name) || !fs::is_directory(fs::symlink_status(path, ec))) continue;
      abandoned_claim_remove(path);
      fs::remove_all(path, ec);
    }
  }
}

bool repair_path_in_file_folder(const RepairsState& state, const fs::path& path, std::string_view sha256) {
  const auto base = components(repair_file_folder(state, sha256));
  const auto inside = components(path);
  // std::equal reads as many components from inside as base has, so a shorter path must leave
  // first. Comparing whole components keeps "ab12" from passing as part of "ab1", as a text prefix
  // would.
  if (inside.size() < base.size()) return false;
  return std::equal(base.begin(), base.end(), inside.begin());
}

}  // namespace zv
