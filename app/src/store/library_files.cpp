/*
 * Keeps the library_files table and, where a file's content changes or disappears, the edits, tags
 * and plays that hang on its hash. An import upserts the row by path, carries the user's data over
 * to a new hash and then puts a hand-set tempo back over the detected one. Removal drops that data
 * once the last row with the content is gone. The public functions take the Store lock, fetch the
 * current time where they need it and pass the connection to the helpers, which rely on the lock
 * being held. Writes that span several statements run in one transaction.
 */
#include "app/src/store/library_files.h"

#include <cmath>
#include <cstdio>

#include "app/src/core/clock.h"
#include "app/src/store/store.h"
#include "zorvane-base/src/hash/sha256.h"

namespace zv {

namespace {

using sql::SqlResult;
using sql::Value;

// A missing key has to be NULL, because code 0 is a real key (C major).
Value opt_key(const std::optional<MusicalKey>& k) {
  return k ? Value{musical_key_code(*k)} : Value{nullptr};
}

// A content hash read back. It names cache files and result folders: a row edited outside into
// anything but 64 lower-case hexadecimal digits ("../../x") names none.
SqlResult<std::string> col_sha256(const sql::Statement& st, int col) {
  ZV_TRY_ASSIGN(std::string sha, st.col_text(col));
  if (!sha256_text_valid(sha)) return Err{sql::SqlError{"malformed sha256 in library_files"}};
  return sha;
}

// The same where the row may have none: a malformed one reads as none.
SqlResult<std::string> col_opt_sha256(const sql::Statement& st, int col) {
  ZV_TRY_ASSIGN(std::optional<std::string> sha, st.col_opt_text(col));
  // NULL and malformed both become an empty string, so one bad row does not make the caller's
  // whole read fail.
  return sha && sha256_text_valid(*sha) ? std::move(*sha) : std::string();
}

template <typename T>
Value opt_int(const std::optional<T>& v) {
  return v ? Value{static_cast<std::int64_t>(*v)} : Value{nullptr};
}

// Parameter 13 is the current time and fills both added_at and analyzed_at. On a known path
// added_at is left out of the update, so the first import time stays and the file keeps its place
// in the list, while analyzed_at moves to now. A detected bpm or key that is missing overwrites
// the stored one with NULL.
constexpr const char* kInsertSql =
    "INSERT INTO library_files (path, sha256, size, modified_at, format, duration_ms, sample_rate, channels, "
    "title, artist, album, has_cover, added_at, bpm, musical_key, analyzed_at, genre, year, track) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?13, ?16, ?17, ?18) "
    "ON CONFLICT(path) DO UPDATE SET sha256 = excluded.sha256, size = excluded.size, "
    "modified_at = excluded.modified_at, format = excluded.format, duration_ms = excluded.duration_ms, "
    "sample_rate = excluded.sample_rate, channels = excluded.channels, title = excluded.title, "
    "artist = excluded.artist, album = excluded.album, has_cover = excluded.has_cover, bpm = excluded.bpm, "
    "musical_key = excluded.musical_key, analyzed_at = excluded.analyzed_at, genre = excluded.genre, "
    "year = excluded.year, track = excluded.track, missing = 0";

// A path with no row and a row without a hash both answer none; the import treats them alike, as
// having no old content.
SqlResult<std::optional<std::string>> sha256_of_path(sql::Connection& c, const std::string& path) {
  ZV_TRY_ASSIGN(sql::Statement st, c.prepare("SELECT sha256 FROM library_files WHERE path = ?1"));
  ZV_TRY(st.bind({std::string_view(path)}));
  ZV_TRY_ASSIGN(const bool row, st.step());
  if (!row) return std::optional<std::string>{};
  return st.col_opt_text(0);
}

// A missing hash binds NULL, and a comparison with NULL matches no row, so the count is 0 even
// when other rows also lack a hash.
SqlResult<std::int64_t> count_sha256(sql::Connection& c, const std::optional<std::string>& sha) {
  ZV_TRY_ASSIGN(sql::Statement st, c.prepare("SELECT count(*) FROM library_files WHERE sha256 = ?1"));
  ZV_TRY(st.bind({sql::opt_value(sha)}));
  ZV_TRY(st.step_row());
  return st.col_i64(0);
}

// Moves a content's edits, tags and plays to another hash. Where the new content already has an edit of
// the same field or the same tag, the new content's row stays and the old one goes.
SqlResult<void> move_content(sql::Connection& c, const std::string& from, const std::string& to) {
  const std::string_view f(from), t(to);
  // OR IGNORE skips a row whose field the new content already has, and the delete then removes
  // just those left behind. If the old content has edits "bpm" and "title" and the new one has
  // "title", "bpm" moves and the old "title" goes. Tags work the same way; plays move without a
  // delete, so both histories are joined.
  ZV_TRY(c.execute("UPDATE OR IGNORE library_edits SET sha256 = ?2 WHERE sha256 = ?1", {f, t}));
  ZV_TRY(c.execute("DELETE FROM library_edits WHERE sha256 = ?1", {f}));
  ZV_TRY(c.execute("UPDATE OR IGNORE library_tags SET sha256 = ?2 WHERE sha256 = ?1", {f, t}));
  ZV_TRY(c.execute("DELETE FROM library_tags WHERE sha256 = ?1", {f}));
  ZV_TRY(c.execute("UPDATE library_plays SET sha256 = ?2 WHERE sha256 = ?1", {f, t}));
  return Ok{};
}

// A tempo set by hand is also kept as the content's edit "bpm", so that a re-read (which writes the
// detected tempo) and a content change (which moves the edits) keep what the user set. Clearing it lets
// the detected tempo back in at the next read.
SqlResult<std::int64_t> set_bpm(sql::Connection& c, std::int64_t id, std::optional<double> bpm,
                                std::int64_t now) {
  ZV_TRY_ASSIGN(sql::Transaction txn, sql::Transaction::begin(c));
  // coalesce keeps an earlier analysis time and stamps only a row that has none. Other rows with
  // the same content are not touched here; they pick up the edit when they are next imported.
  ZV_TRY_ASSIGN(
      const std::int64_t changed,
      c.execute("UPDATE library_files SET bpm = ?2, analyzed_at = coalesce(analyzed_at, ?3) WHERE id = ?1",
                {id, sql::opt_value(bpm), now}));
  if (bpm) {
    char text[32];
    // The edit is stored as text with one decimal, the precision the tempo was rounded to before
    // the call, and insert_file casts it back to a number.
    std::snprintf(text, sizeof text, "%.1f", *bpm);
    ZV_TRY(
        c.execute("INSERT INTO library_edits (sha256, field, value) SELECT sha256, 'bpm', ?2 "
                  "FROM library_files WHERE id = ?1 AND sha256 IS NOT NULL "
                  "ON CONFLICT(sha256, field) DO UPDATE SET value = excluded.value",
                  {id, std::string_view(text)}));
  } else {
    ZV_TRY(
        c.execute("DELETE FROM library_edits WHERE field = 'bpm' AND "
                  "sha256 = (SELECT sha256 FROM library_files WHERE id = ?1)",
                  {id}));
  }
  ZV_TRY(txn.commit());
  // Counts the library_files row, not the edit, so an unknown id answers 0.
  return changed;
}

SqlResult<std::int64_t> insert_file(sql::Connection& c, const ScannedFile& f, std::int64_t now) {
  ZV_TRY_ASSIGN(sql::Transaction txn, sql::Transaction::begin(c));
  // Has to be read before the upsert, which overwrites the stored hash.
  ZV_TRY_ASSIGN(const std::optional<std::string> old_sha, sha256_of_path(c, f.path));
  ZV_TRY_ASSIGN(
      const std::int64_t changed,
      c.execute(kInsertSql,
                {std::string_view(f.path), std::string_view(f.sha256), f.size, opt_int(f.modified_at),
                 std::string_view(f.format), f.duration_ms, static_cast<std::int64_t>(f.sample_rate),
                 static_cast<std::int64_t>(f.channels), sql::opt_value(f.title), sql::opt_value(f.artist),
                 sql::opt_value(f.album), std::int64_t{f.has_cover ? 1 : 0}, now, sql::opt_value(f.bpm),
                 opt_key(f.key), sql::opt_value(f.genre), opt_int(f.year), opt_int(f.track)}));
  // Retagging a file elsewhere changes its hash: the user's ratings, tags and plays follow the path when
  // no other row still holds the old content.
  if (old_sha && *old_sha != f.sha256) {
    // Counted after the upsert, so this path no longer counts for the old hash. If /a.wav goes
    // from hash A to B while /copy.wav still has A, the count is 1 and A keeps its edits, tags and
    // plays.
    ZV_TRY_ASSIGN(const std::int64_t left, count_sha256(c, old_sha));
    // This must come before the tempo update below, which looks for the edit under the new hash
    // and would miss one not yet moved.
    if (left == 0) ZV_TRY(move_content(c, *old_sha, f.sha256));
  }
  // What the user set wins over what was just detected.
  ZV_TRY(c.execute(
      "UPDATE library_files SET bpm = (SELECT CAST(value AS REAL) FROM library_edits "
      "WHERE sha256 = ?2 AND field = 'bpm') "
      "WHERE path = ?1 AND EXISTS (SELECT 1 FROM library_edits WHERE sha256 = ?2 AND field = 'bpm')",
      {std::string_view(f.path), std::string_view(f.sha256)}));
  ZV_TRY(txn.commit());
  return changed;
}

// Fills in place: 20,000 rows must not pay for moving each record through result wrappers.
SqlResult<void> read_list_row(const sql::Statement& st, LibraryFile& f) {
  ZV_TRY_ASSIGN(f.id, st.col_i64(0));
  ZV_TRY_ASSIGN(f.path, st.col_text(1));
  ZV_TRY_ASSIGN(f.format, st.col_text(2));
  ZV_TRY_ASSIGN(f.duration_ms, st.col_i64(3));
  ZV_TRY_ASSIGN(f.sample_rate, st.col_i64(4));
  ZV_TRY_ASSIGN(f.channels, st.col_i64(5));
  ZV_TRY_ASSIGN(f.title, st.col_opt_text(6));
  ZV_TRY_ASSIGN(f.artist, st.col_opt_text(7));
  ZV_TRY_ASSIGN(f.album, st.col_opt_text(8));
  ZV_TRY_ASSIGN(f.sha256, col_opt_sha256(st, 9));
  ZV_TRY_ASSIGN(const std::int64_t has_cover, st.col_i64(10));
  f.has_cover = has_cover != 0;
  ZV_TRY_ASSIGN(f.added_at, st.col_i64(11));
  ZV_TRY_ASSIGN(f.last_used_at, st.col_opt_i64(12));
  ZV_TRY_ASSIGN(const std::int64_t same, st.col_i64(13));
  // The count includes the row itself, so 2 means one other file with the same content. A row
  // without a hash gets 0 and is never a duplicate.
  f.duplicate = same >= 2;
  ZV_TRY_ASSIGN(f.bpm, st.col_opt_f64(14));
  ZV_TRY_ASSIGN(f.key, st.col_opt_i64(15));
  f.analyzed = !st.is_null(16);
  ZV_TRY_ASSIGN(f.genre, st.col_opt_text(17));
  ZV_TRY_ASSIGN(f.year, st.col_opt_i64(18));
  ZV_TRY_ASSIGN(f.track, st.col_opt_i64(19));
  ZV_TRY_ASSIGN(f.size, st.col_i64(20));
  // Derived from the path, so it must follow the read of column 1.
  f.name = path_file_name(f.path);
  return Ok{};
}

// The four reads share no transaction; the caller's Store lock is what keeps other Store calls
// from writing between them.
SqlResult<LibraryListing> list(sql::Connection& c) {
  LibraryListing out;
  {
    ZV_TRY_ASSIGN(sql::Statement st, c.prepare(kLibraryListSql));
    ZV_TRY(st.bind({}));
    for (;;) {
      ZV_TRY_ASSIGN(const bool row, st.step());
      if (!row) break;
      // The record is added first and filled in place. A failed column leaves it half filled, but
      // the error return then drops the whole listing.
      ZV_TRY(read_list_row(st, out.files.emplace_back()));
    }
  }
  {
    // Sorting by field alone is enough: the map groups the rows by hash, and each content's list
    // receives its fields in order.
    ZV_TRY_ASSIGN(sql::Statement st,
                  c.prepare("SELECT sha256, field, value FROM library_edits ORDER BY field"));
    ZV_TRY(st.bind({}));
    for (;;) {
      ZV_TRY_ASSIGN(const bool row, st.step());
      if (!row) break;
      ZV_TRY_ASSIGN(std::string sha, st.col_text(0));
      ZV_TRY_ASSIGN(std::string field, st.col_text(1));
      ZV_TRY_ASSIGN(std::string value, st.col_text(2));
      out.edits[std::move(sha)].emplace_back(std::move(field), std::move(value));
    }
  }
  {
    ZV_TRY_ASSIGN(sql::Statement st, c.prepare("SELECT sha256, tag FROM library_tags ORDER BY tag"));
    ZV_TRY(st.bind({}));
    for (;;) {
      ZV_TRY_ASSIGN(const bool row, st.step());
      if (!row) break;
      ZV_TRY_ASSIGN(std::string sha, st.col_text(0));
      ZV_TRY_ASSIGN(std::string tag, st.col_text(1));
      out.tags[std::move(sha)].push_back(std::move(tag));
    }
  }
  {
    ZV_TRY_ASSIGN(sql::Statement st, c.prepare("SELECT sha256, count(*) FROM library_plays GROUP BY sha256"));
    ZV_TRY(st.bind({}));
    for (;;) {
      ZV_TRY_ASSIGN(const bool row, st.step());
      if (!row) break;
      ZV_TRY_ASSIGN(std::string sha, st.col_text(0));
      ZV_TRY_ASSIGN(const std::int64_t n, st.col_i64(1));
      // The grouping comes out in sha256 order, so each insertion lands at the end.
      out.plays.insert_or_assign(out.plays.end(), std::move(sha), n);
    }
  }
  return out;
}

SqlResult<std::optional<std::string>> remove_file(sql::Connection& c, std::int64_t id) {
  ZV_TRY_ASSIGN(sql::Transaction txn, sql::Transaction::begin(c));
  std::optional<std::string> sha;
  {
    // The block ends the statement before the row it read is deleted.
    ZV_TRY_ASSIGN(sql::Statement st, c.prepare("SELECT sha256 FROM library_files WHERE id = ?1"));
    ZV_TRY(st.bind({id}));
    ZV_TRY(st.step_row());
    ZV_TRY_ASSIGN(sha, st.col_opt_text(0));
  }
  ZV_TRY(c.execute("DELETE FROM library_files WHERE id = ?1", {id}));
  // Counted after the delete, so the removed row is not included. For a row without a hash the
  // count is 0 and the cleanup runs, but its deletes compare with NULL and match nothing.
  ZV_TRY_ASSIGN(const std::int64_t left, count_sha256(c, sha));
  if (left == 0) {
    // Table names come only from this constant list.
    for (const char* table : {"library_edits", "library_tags", "library_plays"}) {
      // SQL cannot bind a table name as a parameter, so it is joined into the text; the hash is
      // still bound.
      ZV_TRY(c.execute(std::string("DELETE FROM ") + table + " WHERE sha256 = ?1", {sql::opt_value(sha)}));
    }
  }
  // The commit comes before the answer, so a hash is reported as gone only once its rows really
  // are.
  ZV_TRY(txn.commit());
  // The answer names the cached files to delete: only a well-formed hash may.
  if (sha && left == 0 && sha256_text_valid(*sha)) return sha;
  return std::optional<std::string>{};
}

// The query must take one parameter and give the hash as its first column.
SqlResult<std::string> sha256_where(sql::Connection& c, const char* sql_text, Value key) {
  ZV_TRY_ASSIGN(sql::Statement st, c.prepare(sql_text));
  ZV_TRY(st.bind({key}));
  ZV_TRY(st.step_row());
  return col_sha256(st, 0);
}

SqlResult<FileSource> file_source(sql::Connection& c, std::int64_t id) {
  ZV_TRY_ASSIGN(sql::Statement st, c.prepare("SELECT path, sha256, duration_ms, sample_rate, channels, title "
                                             "FROM library_files WHERE id = ?1"));
  ZV_TRY(st.bind({id}));
  ZV_TRY(st.step_row());
  FileSource s;
  ZV_TRY_ASSIGN(s.path, st.col_text(0));
  // A malformed hash fails the whole read here, whereas path_duration still answers the path and
  // duration with an empty hash.
  ZV_TRY_ASSIGN(s.sha256, col_sha256(st, 1));
  ZV_TRY_ASSIGN(s.duration_ms, st.col_i64(2));
  ZV_TRY_ASSIGN(s.sample_rate, st.col_i64(3));
  ZV_TRY_ASSIGN(s.channels, st.col_i64(4));
  ZV_TRY_ASSIGN(s.title, st.col_opt_text(5));
  return s;
}

SqlResult<FilePathDuration> path_duration(sql::Connection& c, std::int64_t id) {
  ZV_TRY_ASSIGN(sql::Statement st,
                c.prepare("SELECT path, duration_ms, sha256 FROM library_files WHERE id = ?1"));
  ZV_TRY(st.bind({id}));
  ZV_TRY(st.step_row());
  FilePathDuration p;
  ZV_TRY_ASSIGN(p.path, st.col_text(0));
  ZV_TRY_ASSIGN(p.duration_ms, st.col_i64(1));
  ZV_TRY_ASSIGN(p.sha256, col_opt_sha256(st, 2));
  return p;
}

}  // namespace

// The id breaks ties between files added in the same millisecond, so the order stays the same from
// one read to the next.
const char* const kLibraryListSql =
    "SELECT id, path, format, duration_ms, sample_rate, channels, title, artist, album, sha256, has_cover, "
    "added_at, last_used_at, (SELECT count(*) FROM library_files AS d WHERE d.sha256 = f.sha256), bpm, "
    "musical_key, analyzed_at, genre, year, track, size FROM library_files AS f ORDER BY added_at DESC, id "
    "DESC";

// For "/a/b/" the trailing slash is dropped (end = 4), the last slash before that is at 2, and the
// name is "b". A path without a slash is its own name; "", "///" and a last component ".." give an
// empty string.
std::string path_file_name(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  // With end at 0, end - 1 would wrap round to the largest size, hence the guard.
  const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  const std::size_t begin = (slash == std::string::npos || end == 0) ? 0 : slash + 1;
  if (end == 0) return std::string();
  std::string name = path.substr(begin, end - begin);
  if (name == "..") return std::string();
  return name;
}

AppResult<std::int64_t> library_insert_file(Store& store, const ScannedFile& file) {
  const std::int64_t now = now_unix_ms();
  auto lock = store.lock();
  return store_lift(insert_file(lock.conn(), file, now));
}

AppResult<LibraryListing> db_library_list(Store& store) {
  auto lock = store.lock();
  return store_lift(list(lock.conn()));
}

AppResult<std::optional<std::string>> library_remove_file(Store& store, std::int64_t id) {
  auto lock = store.lock();
  return store_lift(remove_file(lock.conn(), id));
}

AppResult<std::string> library_sha256_by_id(Store& store, std::int64_t id) {
  auto lock = store.lock();
  return store_lift(sha256_where(lock.conn(), "SELECT sha256 FROM library_files WHERE id = ?1", Value{id}));
}

AppResult<std::string> library_sha256_by_path(Store& store, const std::string& path) {
  auto lock = store.lock();
  return store_lift(sha256_where(lock.conn(), "SELECT sha256 FROM library_files WHERE path = ?1",
                                 Value{std::string_view(path)}));
}

AppResult<std::int64_t> library_content_rows(Store& store, const std::string& sha256) {
  auto lock = store.lock();
  return store_lift(count_sha256(lock.conn(), sha256));
}

AppResult<FileSource> library_file_source(Store& store, std::int64_t id) {
  auto lock = store.lock();
  return store_lift(file_source(lock.conn(), id));
}

AppResult<FilePathDuration> library_file_path_duration(Store& store, std::int64_t id) {
  auto lock = store.lock();
  return store_lift(path_duration(lock.conn(), id));
}

// Stamps analyzed_at even when neither tempo nor key was found, so the file still counts as
// analysed. A missing value clears the stored one. The content's "bpm" edit is left alone.
AppResult<std::int64_t> library_set_analysis(Store& store, std::int64_t id, std::optional<double> bpm,
                                             std::optional<MusicalKey> key) {
  const std::int64_t now = now_unix_ms();
  auto lock = store.lock();
  return store_lift(
      lock->execute("UPDATE library_files SET bpm = ?2, musical_key = ?3, analyzed_at = ?4 WHERE id = ?1",
                    {id, sql::opt_value(bpm), opt_key(key), now}));
}

// Writes only while analyzed_at is NULL and answers 0 otherwise. The import, library_set_analysis
// and set_bpm all stamp that column, so their results are not overwritten. The key arrives as its
// stored code and the time comes from the caller.
AppResult<std::int64_t> library_set_analysis_if_new(Store& store, std::int64_t id, std::optional<double> bpm,
                                                    std::optional<std::int64_t> key_code,
                                                    std::int64_t analyzed_at) {
  auto lock = store.lock();
  return store_lift(
      lock->execute("UPDATE library_files SET bpm = ?2, musical_key = ?3, analyzed_at = ?4 "
                    "WHERE id = ?1 AND analyzed_at IS NULL",
                    {id, sql::opt_value(bpm), sql::opt_value(key_code), analyzed_at}));
}

AppResult<std::int64_t> db_library_set_bpm(Store& store, std::int64_t id, std::optional<double> bpm) {
  std::optional<double> rounded;
  // 124.25 becomes 1242.5, rounds to 1243 and is stored as 124.3. Without a bpm the value stays
  // empty, which clears the tempo and its edit.
  if (bpm) rounded = std::round(*bpm * 10.0) / 10.0;  // std::round goes half away from zero
  const std::int64_t now = now_unix_ms();
  auto lock = store.lock();
  return store_lift(set_bpm(lock.conn(), id, rounded, now));
}

}  // namespace zv
