// JSON forms of the records the library sends: `LibraryFile` (one item of the list) and `Play` (one
// entry of the history). Keys in declaration order, every key written, compact.
#pragma once

#include <vector>

#include "app/src/store/library_content.h"
#include "app/src/store/library_files.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

JsonValue library_file_to_json(const LibraryFile& f);
JsonValue library_files_to_json(const std::vector<LibraryFile>& files);
JsonValue play_to_json(const Play& p);
JsonValue plays_to_json(const std::vector<Play>& plays);

}  // namespace zv
