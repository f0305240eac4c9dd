// Track sources an archive names outside its own media folder. Such a path leads to whatever local file
// has that name on this machine (a key, another project's take), so its content is checked against the
// hash the document records before the project plays it or an export carries it away: once at the
// import, which keeps the sources that differ in "sources-unverified.json" of the project folder (their
// tracks read as missing, for relinking, while the file stays as it was checked), and again by every
// export with sources. Job thread for the checks; the reading on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/src/project/document.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/file/regular_file.h"

namespace zv {

inline constexpr const char* kUnverifiedSourcesFile = "sources-unverified.json";

using HashCheckpoint = std::function<AppResult<void>()>;

struct UnverifiedSource {
  std::string path;    // the source path as the document holds it
  std::string sha256;  // the hash the document records for it
  FileStamp stamp;     // the file that did not match (its write: the record keeps no change time)
};

// Whether a stored source path lies below the project's "media" folder (relative, first component
// "media", no "..").
bool source_in_project_media(const std::string& source_path);

// `doc` (the folder's project.json as read) and every other document the folder holds that the program
// may open: its autosave.json and each version in "history" that reads. What the folder cannot give is
// left out.
std::vector<Document> project_documents_held(const std::filesystem::path& folder, const Document& doc);

// The import's check of the project unpacked in `folder`, over every document it holds
// (project_documents_held): every source outside its media that leads to a regular file, not one of a
// kernel view (path_on_pseudo_file_system: missing anyway), is hashed (once per file, the checkpoint before
// each 256 KiB block) and compared with the hash its track records, which must be the same 64 lower-case
// digits (an empty or malformed record never matches); those that differ, or cannot be read, are written to
// the folder's kUnverifiedSourcesFile (nothing is written when all match). The checkpoint's error
// ("jobs.cancelled") and a failed write are returned.
AppResult<void> archive_check_sources(const std::filesystem::path& folder, const Document& doc,
                                      const HashCheckpoint& checkpoint);

// The sources the import found differing, as recorded in the folder; nothing when there is no such file
// or it does not read as a list of them.
std::vector<UnverifiedSource> project_unverified_sources(const std::filesystem::path& folder);
// Writes the list into the folder's kUnverifiedSourcesFile, atomically; an empty list writes nothing. A
// duplicate of a project takes its list along.
AppResult<void> project_unverified_sources_write(const std::filesystem::path& folder,
                                                 const std::vector<UnverifiedSource>& sources);

}  // namespace zv
