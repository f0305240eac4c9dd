// The project folder's files: reading a stored document, the readers the scans use, tolerant removal.
// A folder holds "project.json" (the only required entry), "autosave.json", ".lock", "history/" and
// "media/"; "*.tmp" files are never content. Plain functions, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/src/project/document.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

inline constexpr const char* kProjectFile = "project.json";
inline constexpr const char* kAutosaveFile = "autosave.json";
inline constexpr const char* kHistoryDir = "history";
inline constexpr const char* kMediaDir = "media";
// The suffix of every temporary file a whole-file replacement writes (file_write_atomic).
inline constexpr const char* kTempSuffix = ".tmp";

// The most a document file (project.json, autosave.json, a version) may weigh: 64 tracks with the
// longest paths stay far below it, and a file this size still parses in a fraction of a second.
inline constexpr std::uint64_t kDocumentMaxBytes = std::uint64_t{16} << 20;

// A document file's bytes: a regular file of at most kDocumentMaxBytes, opened without blocking (a FIFO
// or a device in a project folder is refused, never waited on).
zv::Result<std::string, IoError> project_read_file_bytes(const std::filesystem::path& path);

// Reads ("project.notFound" {path: as given} for a missing file, "project.invalid" {detail: "fichier de
// plus de 16 Mo"} for a larger one, "io.error" {detail} otherwise), parses ("project.invalid" {detail:
// the parser's text, ending in " at line L column C"}) and decodes with document_from_json, whose errors
// pass unchanged.
AppResult<Document> project_read_document_file(const std::filesystem::path& path);

// "<folder>/project.json".
AppResult<Document> project_read_in_dir(const std::filesystem::path& folder);

// For the projects scan: the folder and its document, or nothing when it does not read for any reason.
std::optional<std::pair<std::filesystem::path, Document>> project_read_json_b(
    const std::filesystem::path& folder);

// For the lookup by origin: the folder and the document's createdAt when its origin equals `key` byte
// for byte; nothing otherwise and on any read failure.
std::optional<std::pair<std::filesystem::path, std::int64_t>> project_read_json_a(
    const std::filesystem::path& folder, const std::string& key);

// Replaces a document file (project.json, autosave.json, a version) with `text` atomically, unless the
// text is past kDocumentMaxBytes: a file that could not be read back is never written ("project.invalid"
// {detail: "fichier de plus de 16 Mo"}).
AppResult<void> project_write_document_text(const std::filesystem::path& path, std::string_view text);

// Validates the document (its error is the answer: an invalid document is never written), then
// replaces the file with its pretty text atomically (project_write_document_text).
AppResult<void> project_write_document_file(const std::filesystem::path& path, const Document& doc);

// Creates the projects folder with its missing parents, then a free project folder for `name` in it
// (unique_child_path, trying the next name when another writer took it meanwhile). "io.error" {detail}.
AppResult<std::filesystem::path> project_create_folder(const std::filesystem::path& projects_dir,
                                                       const std::string& name);

// A missing file counts as removed; other failures are "io.error" {detail}.
AppResult<void> remove_file_if_exists(const std::filesystem::path& path);

}  // namespace zv
