// The "app.update" job: check again, download and verify the package, and hold it for the install.
#pragma once

#include <memory>
#include <string>

#include "app/src/jobs/job_entry.h"
#include "app/src/update/pending_update.h"

namespace zv::update {

// Kind "app.update", parameters {}, not pausable, never rebuilt for a retry (a new download checks
// again).
JobTask update_download_job_spec(std::string current, std::shared_ptr<PendingUpdateSlot> slot);

inline constexpr const char* kUpdateJobKind = "app.update";

}  // namespace zv::update
