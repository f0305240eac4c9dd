// Turning a project archive into a new project folder of the projects folder. Every entry name is vetted
// and the archive's declared sizes weighed (against the free space and against the archive's own size)
// before anything is written; the archive is unpacked into a staging folder ".import-<id>" (locked while
// the job works in it), read back as a project, its sources outside its media checked against their
// hashes, and only then moved to a free "<name>.zorvane" and recorded in the projects list. Any failure
// removes the staging folder; start-up removes those a killed import left. Builder on the calling
// thread, body on the job's.
#pragma once

#include <filesystem>

#include "app/src/jobs/job_entry.h"
#include "app/src/project/project_service.h"

namespace zv {

inline constexpr const char* kProjectImportKind = "project.import";

// The pausable task "project.import" with params {archive, projectsDir}. It checks nothing: the job
// reports what is wrong with the archive. The job records the project through the service's store and
// announces it through its notifier.
JobTask project_import_job_spec(const ProjectService& svc, const std::filesystem::path& archive,
                                const std::filesystem::path& projects_dir);

// Start-up: removes every ".import-<16 hex digits>" folder of `projects_dir` that no running import holds.
// Failures are logged and ignored.
void project_import_sweep(const std::filesystem::path& projects_dir);

}  // namespace zv
