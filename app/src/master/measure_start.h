// Starting a loudness measure of a project as it is now (the open one's unsaved edits included).
// Command threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

class JobManager;
struct MasterState;
struct ProjectService;

AppResult<std::int64_t> master_measure_start(JobManager& jobs, ProjectService& projects,
                                             const MasterState& master, const std::filesystem::path& path,
                                             std::optional<double> target);

}  // namespace zv
