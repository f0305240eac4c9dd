// Statements over library_files: the import's upsert, the whole list with its edits, tags and play
// counts, removal, the reads of one file, and the tempo and key writes. Any thread; each call holds the
// Store lock for its whole run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/store/store_handle.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

// A key with tonic pitch class 0..11 (0 = C), major or minor.
struct MusicalKey {
  std::uint8_t tonic = 0;
  bool minor = false;
};

// Stored code: p for a major key, 12 + p for a minor one.
inline std::int64_t musical_key_code(const MusicalKey& k) {
  return k.tonic + (k.minor ? 12 : 0);
}

// What the import hands over for one accepted file, in the order of the upsert's parameters.
struct ScannedFile {
  std::string path;
  std::string sha256;
  std::int64_t size = 0;
  std::optional<std::int64_t> modified_at;
  std::string format;
  std::int64_t duration_ms = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  bool has_cover = false;
  std::optional<double> bpm;
  std::optional<MusicalKey> key;
  std::optional<std::string> genre;
  std::optional<std::int32_t> year;
  std::optional<std::uint32_t> track;
};

// One library item as the list reads it. The fields the library fills afterwards (rating, tags, plays,
// edited, cover, custom_cover, missing) are left at their empty values here.
struct LibraryFile {
  std::int64_t id = 0;
  std::string path;
  std::string name;
  std::string format;
  std::int64_t duration_ms = 0;
  std::int64_t sample_rate = 0;
  std::int64_t channels = 0;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> genre;
  std::optional<std::int64_t> year;
  std::optional<std::int64_t> track;
  std::optional<std::int64_t> rating;
  std::vector<std::string> tags;
  std::int64_t plays = 0;
  std::int64_t size = 0;
  std::vector<std::string> edited;
  std::optional<std::string> cover;
  bool custom_cover = false;
  bool missing = false;
  bool duplicate = false;
  std::int64_t added_at = 0;
  std::optional<std::int64_t> last_used_at;
  std::string sha256;  // empty when the row has none (or none well-formed)
  std::optional<double> bpm;
  std::optional<std::int64_t> key;
  bool analyzed = false;
  bool has_cover = false;  // never sent: the library decides the cover from it
};

struct LibraryListing {
  std::vector<LibraryFile> files;  // added_at descending, then id descending
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> edits;  // sha256 -> (field, value)
  std::map<std::string, std::vector<std::string>> tags;                           // sha256 -> tags
  std::map<std::string, std::int64_t> plays;                                      // sha256 -> count
};

struct FileSource {
  std::string path;
  std::string sha256;
  std::int64_t duration_ms = 0;
  std::int64_t sample_rate = 0;
  std::int64_t channels = 0;
  std::optional<std::string> title;
};

struct FilePathDuration {
  std::string path;
  std::int64_t duration_ms = 0;
  std::string sha256 = {};  // of the content the duration was measured from; "" for none or a malformed one
};

// The list's row query (its duplicate count must stay served by the sha256 index).
extern const char* const kLibraryListSql;

// Upsert keyed by path; answers the rows changed. When the path's content hash changes and no other row
// keeps the old one, that content's edits, tags and plays move to the new hash in the same transaction.
AppResult<std::int64_t> library_insert_file(Store& store, const ScannedFile& file);
// A hash read back names cache files and result folders, so only 64 lower-case hexadecimal digits are
// answered: the list gives "" for a row holding anything else, the single-row reads below fail with
// "store.error", and the removal answers none.
AppResult<LibraryListing> db_library_list(Store& store);
// Answers the removed row's sha256 when no other row has that content any more.
AppResult<std::optional<std::string>> library_remove_file(Store& store, std::int64_t id);
AppResult<std::string> library_sha256_by_id(Store& store, std::int64_t id);
AppResult<std::string> library_sha256_by_path(Store& store, const std::string& path);
// How many rows hold that content.
AppResult<std::int64_t> library_content_rows(Store& store, const std::string& sha256);
AppResult<FileSource> library_file_source(Store& store, std::int64_t id);
AppResult<FilePathDuration> library_file_path_duration(Store& store, std::int64_t id);
AppResult<std::int64_t> library_set_analysis(Store& store, std::int64_t id, std::optional<double> bpm,
                                             std::optional<MusicalKey> key);
AppResult<std::int64_t> library_set_analysis_if_new(Store& store, std::int64_t id, std::optional<double> bpm,
                                                    std::optional<std::int64_t> key_code,
                                                    std::int64_t analyzed_at);
// Stores the bpm rounded to one decimal (half away from zero); a first tempo also marks the file analysed.
AppResult<std::int64_t> db_library_set_bpm(Store& store, std::int64_t id, std::optional<double> bpm);

// The last component of a path ("/a/b.wav" -> "b.wav"); empty when there is none.
std::string path_file_name(const std::string& path);

}  // namespace zv
