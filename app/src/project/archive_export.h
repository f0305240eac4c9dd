// Packing a project into one zip archive that another installation imports again: the document first
// (deflated), then its version history and media folder (stored), then, on request, the audio files its
// tracks use from outside the folder whose content is still the one their tracks record, which the
// archived document points at inside "media/". The job
// "project.export" builds the archive under a temporary name beside the destination and renames it over
// the destination only once it is complete and synced. Builder on the calling thread, body on the job's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/src/jobs/job_entry.h"
#include "app/src/project/archive_sources.h"
#include "app/src/project/document.h"
#include "app/src/project/project_service.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

inline constexpr const char* kProjectExportKind = "project.export";

// Loads the document as it stands (unsaved edits of the open project included) and builds the pausable
// task with params {path, dest, withSources}. A destination named longer than its folder takes is
// "export.nameTooLong" {path, length, max}. A destination whose folder lies inside the project folder
// (after links are resolved) could replace the project's own files, and one that names a folder, a device,
// a FIFO or a socket must not be replaced by the archive: "settings.invalidDir" {path: dest}.
// The document's errors pass unchanged. The caller has checked that `dest` is absolute.
AppResult<JobTask> project_export_job_spec(ProjectService& svc, const std::filesystem::path& path,
                                           const std::filesystem::path& dest, bool with_sources);

// ---- the parts of the job, for its tests

struct ArchiveFile {
  std::string name;  // below the root: "media/takes/a.wav"
  std::filesystem::path full;
  // Written instead of the file's bytes: a version whose sources were pointed at their entries.
  std::optional<std::string> text;
};

struct ArchivePlan {
  std::string root;  // "<folder name>" when it ends in ".zorvane" (any ASCII case), else "<name>.zorvane"
  std::vector<ArchiveFile> files;    // history, media, then outside sources, in that order
  Document document;                 // with the outside sources pointed at their entries
  std::vector<std::string> missing;  // names of the tracks whose outside source is no file, or a kernel view
  std::vector<std::string> changed;  // names of those whose outside file's content is not the recorded one
};

// The entries of the archive of `folder` (absolute and normal). With `with_sources`, each outside file is
// hashed (the checkpoint before each block) and archived only when its SHA-256 is the one its track
// records: a path in a received project may name any local file. It goes once however many tracks use
// it (the same file after links are resolved), as "media/<first 12 characters of its sha256>-<file
// name>"; a name that another file already holds gets " (2)", " (3)" ... before its extension. A track
// whose file is missing or differs keeps its path. The versions in "history" are treated the same way,
// their sources added after the document's: a version with a source pointed inside is archived as
// rewritten text, the others as they are. A link at "history" or "media" itself is refused
// (own_folder_present), never packed through. The checkpoint's error and read failures are returned.
AppResult<ArchivePlan> project_archive_plan(const std::filesystem::path& folder, const Document& doc,
                                            bool with_sources, const HashCheckpoint& checkpoint);

}  // namespace zv
