// The read-only library commands: peaks of a file or of one of its stems, the stored reports, stem
// names and the play history. A report that was never computed (or is unreadable, or of another
// version) answers nothing, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/src/library/library_service.h"
#include "app/src/library/reports.h"
#include "app/src/store/library_content.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

AppResult<std::vector<std::uint8_t>> library_file_peaks(const LibraryService& lib, std::int64_t id);
AppResult<std::vector<std::uint8_t>> library_stem_peaks(const LibraryService& lib, std::int64_t id,
                                                        const std::string& stem);
AppResult<std::optional<ChordChart>> library_chord_chart(const LibraryService& lib, std::int64_t id);
AppResult<std::optional<MusicReport>> library_music_report(const LibraryService& lib, std::int64_t id);
AppResult<std::optional<NoteChart>> library_note_chart(const LibraryService& lib, std::int64_t id,
                                                       const std::optional<std::string>& stem);
AppResult<std::vector<std::string>> library_stem_names(const LibraryService& lib, std::int64_t id);
// The `limit` most recent plays, newest first.
AppResult<std::vector<Play>> library_play_history(const LibraryService& lib, std::int64_t limit);

// A report file read whole (bounded), or nothing.
std::optional<std::string> library_read_report_text(const std::filesystem::path& path);

}  // namespace zv
