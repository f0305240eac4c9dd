// The four project job kinds rebuilt from their stored parameters when a job is retried: each goes
// through its builder again, with every check, over the document as it stands at the retry.
#pragma once

#include <optional>
#include <string>

#include "app/src/core/events.h"
#include "app/src/jobs/job_entry.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/project/project_service.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

// Nothing for another kind, a missing parameter or one of the wrong type, or a builder's refusal. An
// encoded render is rebuilt with the ffmpeg that `ffmpeg` locates now.
std::optional<JobTask> project_job_from_params(ProjectService& svc, const FfmpegLocator& ffmpeg,
                                               const std::string& kind, const JsonValue& params);

// Registers "project.export", "project.import", "project.render" and "project.renderTracks".
void project_register_retry(JobRebuildTable& table, const ProjectService& svc, FfmpegLocator ffmpeg);

}  // namespace zv
