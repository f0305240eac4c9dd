// Version files: snapshots of a project's document in "<folder>/history/<savedAt>.json", only ever added.
// The callers that work on the open project hold its lock; nothing here locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/src/project/document.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

// {"label", "auto", "savedAt", "document"} in this order; the document as a generic value (keys sorted,
// floats widened).
struct VersionFile {
  std::optional<std::string> label;  // none for automatic versions
  bool automatic = false;            // JSON "auto"
  std::int64_t savedAt = 0;          // ms since the Unix epoch, also the file name
  Document document;
};

// An entry of the list the front end shows.
struct VersionInfo {
  std::string id;  // the file name without its last extension
  std::optional<std::string> label;
  bool automatic = false;
  std::int64_t savedAt = 0;
  std::size_t trackCount = 0;
  bool operator==(const VersionInfo&) const = default;
};

// {"id", "label", "auto", "savedAt", "trackCount"}.
JsonValue version_info_to_json(const VersionInfo& v);

// Writes a version under the first free millisecond from now (t, t + 1, ...), creating "history" when
// missing (a link there is refused, own_folder_create), and answers that savedAt. An empty label is
// stored as none. "io.error" {detail} and the atomic write's failures.
AppResult<std::int64_t> project_version_write(const std::filesystem::path& folder, const Document& doc,
                                              const std::optional<std::string>& label, bool automatic);
// The same at a given time, for callers (and tests) that hold the clock reading.
AppResult<std::int64_t> project_version_write_at(const std::filesystem::path& folder, const Document& doc,
                                                 const std::optional<std::string>& label, bool automatic,
                                                 std::int64_t now_ms);

// The file read whole ("io.error" {detail}), decoded ("json.error" {detail}), and its document read
// with document_from_json, whose errors pass unchanged.
AppResult<VersionFile> project_version_read(const std::filesystem::path& path);

// The text of a version file as project_version_write writes it (an empty label stored as none).
std::string version_file_text(const VersionFile& v);

// Whether a name (without ".json") is that of a version file: the decimal digits of its savedAt. Only
// such an id names a file to restore, so only such a file is listed.
bool version_id_valid(std::string_view id);

// Every file directly in "history" that reads as a version, in the listing's path order, with its file
// name. Never fails.
struct StoredVersion {
  std::string file_name;
  std::filesystem::path full;
  VersionFile version;
};
std::vector<StoredVersion> project_versions_stored(const std::filesystem::path& folder);

// The versions directly in "history", newest savedAt first (ties in path order). Files that fail to
// read, decode or validate, and names that are not a version id, are left out. Never fails.
std::vector<VersionInfo> project_versions_read(const std::filesystem::path& folder);

// The savedAt of the newest version that reads, without reading the others: the files are named after
// their savedAt, so the names are tried from the highest down until one reads. Nothing when none does.
// Never fails.
std::optional<std::int64_t> project_newest_version_saved_at(const std::filesystem::path& folder);

}  // namespace zv
