// The library commands that list and change it: the list with edits, tags, plays, covers and the
// duplicate and missing flags; removal with the content's cache; tags, edits, tempo and custom covers.
// Each runs on the calling thread; every change is notified ("library:changed").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/src/library/library_service.h"
#include "app/src/store/library_files.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

// Sorted, duplicates dropped; the first id without a row fails with the store's error.
AppResult<std::vector<std::string>> library_sha256s_of_ids(const LibraryService& lib,
                                                           const std::vector<std::int64_t>& ids);

AppResult<std::vector<LibraryFile>> library_list_files(const LibraryService& lib);
// Sets `missing` of every record (threads over chunks of at least 256 rows).
void library_check_missing(std::vector<LibraryFile>& files);

// Deletes the row and, when it was the content's last, the content's cache files (failures ignored).
AppResult<void> library_remove_file_and_cache(const LibraryService& lib, std::int64_t id);
AppResult<void> library_tag_files(const LibraryService& lib, const std::vector<std::int64_t>& ids,
                                  const std::string& tag, bool add);
AppResult<void> library_edit_files(const LibraryService& lib, const std::vector<std::int64_t>& ids,
                                   const std::string& field, const std::optional<std::string>& value);
AppResult<void> library_set_bpm_value(const LibraryService& lib, std::int64_t id, std::optional<double> bpm);
AppResult<void> library_set_cover_image(const LibraryService& lib, const std::vector<std::int64_t>& ids,
                                        const std::optional<std::filesystem::path>& image);

// An optional sign then digits only, within the signed 64-bit range.
std::optional<std::int64_t> library_parse_i64(std::string_view s);

}  // namespace zv
