// Statements over what hangs on a file's content rather than its row: the user's edits, free tags and
// plays, all keyed by sha256. Any thread; each call holds the Store lock for all of its statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/store/store_handle.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

// One entry of the play history: the file the play is shown on (lowest id with that content) and when.
struct Play {
  std::int64_t file_id = 0;
  std::int64_t at = 0;
};

enum class TagAction : std::uint8_t { Add, Remove };

// All or nothing over the list (one transaction). The caller passes each content once.
AppResult<void> library_set_tag(Store& store, const std::vector<std::string>& sha256s, TagAction action,
                                const std::string& tag);
// With a value, sets the field's edit; without one, clears it.
AppResult<void> library_set_edit(Store& store, const std::vector<std::string>& sha256s,
                                 const std::string& field, const std::optional<std::string>& value);
// Updates last_used_at, then records a play of the file's content; answers the plays added (0 or 1).
AppResult<std::int64_t> library_mark_played(Store& store, std::int64_t file_id);
// The history query (served by the plays' time index and the files' sha256 index).
extern const char* const kRecentPlaysSql;

// Newest first; the limit is clamped to 1..1000.
AppResult<std::vector<Play>> library_recent_plays(Store& store, std::int64_t limit);

}  // namespace zv
