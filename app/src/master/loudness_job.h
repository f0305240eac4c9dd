// The "master.loudness" job: renders a project's mix offline through its mastering chain and measures
// integrated loudness and true peak; with a target it corrects the chain's gain stage and renders again,
// up to four times. The result goes only to the mastering state: no project file changes. Builders on
// the calling thread, the body on the job's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/master/master_state.h"
#include "app/src/project/document.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct ProjectService;
class JobHandle;

inline constexpr const char* kMasterLoudnessKind = "master.loudness";
inline constexpr double kMasterTargetMin = -30.0;
inline constexpr double kMasterTargetMax = -9.0;
inline constexpr int kMasterMaxPasses = 4;

// "master.invalidTarget" {target} for a target that is not finite or lies outside [-30, -9]; then the
// pausable task with params {"path", "target"}, which measures `doc` as it is now.
AppResult<JobTask> master_loudness_job_spec(const MasterState& state, const std::filesystem::path& path,
                                            Document doc, std::optional<double> target);

// A retry: `path` a string, `target` any number (else none); the document loaded again, so the edited
// project is measured. Nothing when the params do not read, the load fails or the target is refused.
std::optional<JobTask> master_job_from_params(const MasterState& state, ProjectService& projects,
                                              const JsonValue& params);

void master_register_retry(JobRebuildTable& table, const MasterState& state, const ProjectService& projects);

// ---- the parts of the body, for its tests and benchmark

// What follows one pass's measurement: stop with it, render again at `gain`, or fail as silent.
enum class MasterNext { Finished, Again, Silent };
struct MasterDecision {
  MasterNext next = MasterNext::Finished;
  float gain = 0.0f;  // the gain of the next pass (Again)
};
// `pass` counts from 0. Converged within 0.1 LU, out of passes, or the corrected gain (clamped to
// [-24, 24] dB, computed in double precision and rounded to single) equal to `gain`: finished.
MasterDecision master_decide(std::optional<double> target, std::optional<double> integrated, float gain,
                             int pass);

// The job's side of the passes; both callables may be empty.
struct MasterProgress {
  std::function<void(double fraction, std::string_view step)> report;
  // Runs after every block; the error (a cancel) ends the measurement unchanged.
  std::function<AppResult<void>()> checkpoint;
};

// Every pass of a measurement of `doc` (its sources resolved against `folder`); the report of the last,
// with `path` as given. Fails with the render plan's errors, the audio errors, the checkpoint's error or
// "master.silent".
AppResult<LoudnessReport> master_measure_passes(const std::filesystem::path& folder, const std::string& path,
                                                const Document& doc, std::optional<double> target,
                                                const MasterProgress& progress);

// Info "master.measured" {lufs ("—" without a value), truePeak, gainDb}.
void master_log_measured(JobHandle& job, const LoudnessReport& report);

}  // namespace zv
