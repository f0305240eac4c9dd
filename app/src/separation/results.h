// Finished separations: the result folders <data>/ai-stems/<sha16>-<model>[-q<level>]/ with one WAV per
// stem and stems.json, read back from the disk on every call (no lock: stems.json is only ever replaced
// atomically). Listing, finding, the project made from a result, the export under readable names, the
// stems the library offers for a content, and the reuse of an earlier result.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/separation/models.h"
#include "app/src/separation/separation_records.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/file/file_write.h"

namespace zv {

std::filesystem::path separation_dir(const AiState& state, const std::string& sha256,
                                     const std::string& model, std::uint8_t level);

// What killed separations left under ai-stems: the "<folder>.work" folders being filled (an input of
// hundreds of megabytes), the "<folder>.old-<t>" ones set aside for a replacement, and the temporaries of
// stems.json. For start-up, before any separation runs.
void separation_sweep_unfinished(const AiState& state);

// The record of a folder, its `dir` replaced by the folder's own path; nothing when stems.json does not
// read, names a stem outside [A-Za-z0-9_] (a stem name becomes a file name) or a stem file is missing.
std::optional<Separation> separation_read_stems_json(const std::filesystem::path& folder);

// Every folder under ai-stems that reads, newest first (equal times in the listing's order).
std::vector<Separation> separations_list(const AiState& state);
// The result whose `dir` is exactly `dir`; "ai.separationMissing" otherwise.
AppResult<Separation> separation_find(const AiState& state, const std::string& dir);
// Records the listening project made from the result, then notifies.
AppResult<void> separation_set_project(const AiState& state, const std::string& dir,
                                       const std::filesystem::path& project);

// Where an export tells the name of each temporary file before it makes it, and that the file is gone
// or has its final name (a command's temporaries in the job manager): what a kill left is removed at the
// next start.
struct ExportNotes {
  TemporaryNote note;
  TemporaryNote forget;
};

// Copies each stem to <dest>/<source name> - <label>.wav (" (2)", " (3)" ... while a name is taken), in
// stem order; the written paths. Each file is written whole under a temporary name, then placed under
// its name without ever replacing a file: a name only ever holds a whole stem. `dest` is held by its
// descriptor from the start: a temporary is removed wherever the folder went, and nothing is placed once
// the path no longer leads to it. "settings.invalidDir" {"path"} when `dest` is no folder;
// "export.writeFailed" {"detail": the file and its folder, then the system's words} when a file cannot
// be written or placed (its temporary removed, the files placed before it kept); "io.error" {"detail"}
// when a stem cannot be read, "pas un fichier ordinaire" for a stem that is a FIFO or a device, refused
// before anything of it is written.
AppResult<std::vector<std::string>> separation_export_stems(const AiState& state, const std::string& dir,
                                                            const std::filesystem::path& dest,
                                                            const std::map<std::string, std::string>& names,
                                                            const ExportNotes& notes = {});
// The file-name form of an export's base: characters that cannot or should not be in a file name as "_".
std::string separation_export_base(const std::string& source_name, const std::string& label);

// (stem, WAV path) of the best result of the content: the highest level, the newest among equals, any
// model; only stems whose file exists.
std::vector<std::pair<std::string, std::filesystem::path>> separation_stems_for_content(
    const AiState& state, const std::string& sha256);

// An earlier result of the content and model at `level` or better (levels tried from 2 down).
std::optional<Separation> separation_find_existing(const AiState& state, const std::string& sha256,
                                                   const std::string& model, std::uint8_t level);

}  // namespace zv
