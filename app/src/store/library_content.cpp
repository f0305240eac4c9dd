/*
 * Writes and reads the tags, edits and play history that belong to a file's content, keyed by
 * sha256, so library rows with the same bytes share them. The public functions take the Store lock
 * and reach the connection through it, and the helpers in the unnamed namespace expect it to be
 * held already. SQL errors leave as application errors through store_lift or store_error.
 */
#include "app/src/store/library_content.h"

#include <algorithm>

#include "app/src/core/clock.h"
#include "app/src/store/store.h"

namespace zv {

// The outer filter applies before the LIMIT, so plays whose content no library row holds use up
// none of it. A play of content held by rows 4 and 9 shows as file 4.
const char* const kRecentPlaysSql =
    "SELECT file, at FROM (SELECT (SELECT min(f.id) FROM library_files AS f WHERE f.sha256 = p.sha256) AS "
    "file, "
    "p.at AS at FROM library_plays AS p) WHERE file IS NOT NULL ORDER BY at DESC LIMIT ?1";

namespace {

using sql::SqlResult;

SqlResult<void> set_tag(sql::Connection& c, const std::vector<std::string>& shas, TagAction action,
                        const std::string& tag) {
  ZV_TRY_ASSIGN(sql::Transaction txn, sql::Transaction::begin(c));
  // OR IGNORE lets a content that already has the tag pass without an error, and removing an
  // absent tag simply deletes nothing.
  const char* text = action == TagAction::Add
                         ? "INSERT OR IGNORE INTO library_tags (sha256, tag) VALUES (?1, ?2)"
                         : "DELETE FROM library_tags WHERE sha256 = ?1 AND tag = ?2";
  for (const std::string& sha : shas) {
    ZV_TRY(c.execute(text, {std::string_view(sha), std::string_view(tag)}));
  }
  return txn.commit();
}

SqlResult<void> set_edit(sql::Connection& c, const std::vector<std::string>& shas, const std::string& field,
                         const std::optional<std::string>& value) {
  ZV_TRY_ASSIGN(sql::Transaction txn, sql::Transaction::begin(c));
  for (const std::string& sha : shas) {
    // An empty string counts as a value and is stored; only a missing value clears the edit.
    if (value) {
      ZV_TRY(
          c.execute("INSERT INTO library_edits (sha256, field, value) VALUES (?1, ?2, ?3) "
                    "ON CONFLICT (sha256, field) DO UPDATE SET value = ?3",
                    {std::string_view(sha), std::string_view(field), std::string_view(*value)}));
    } else {
      ZV_TRY(c.execute("DELETE FROM library_edits WHERE sha256 = ?1 AND field = ?2",
                       {std::string_view(sha), std::string_view(field)}));
    }
  }
  return txn.commit();
}

SqlResult<std::vector<Play>> recent_plays(sql::Connection& c, std::int64_t limit) {
  ZV_TRY_ASSIGN(sql::Statement st, c.prepare(kRecentPlaysSql));
  ZV_TRY(st.bind({limit}));
  std::vector<Play> out;
  for (;;) {
    ZV_TRY_ASSIGN(const bool row, st.step());
    if (!row) break;
    Play p;
    ZV_TRY_ASSIGN(p.file_id, st.col_i64(0));
    ZV_TRY_ASSIGN(p.at, st.col_i64(1));
    out.push_back(p);
  }
  return out;
}

}  // namespace

AppResult<void> library_set_tag(Store& store, const std::vector<std::string>& sha256s, TagAction action,
                                const std::string& tag) {
  auto lock = store.lock();
  return store_lift(set_tag(lock.conn(), sha256s, action, tag));
}

AppResult<void> library_set_edit(Store& store, const std::vector<std::string>& sha256s,
                                 const std::string& field, const std::optional<std::string>& value) {
  auto lock = store.lock();
  return store_lift(set_edit(lock.conn(), sha256s, field, value));
}

AppResult<std::int64_t> library_mark_played(Store& store, std::int64_t file_id) {
  const std::int64_t now = now_unix_ms();
  auto lock = store.lock();
  // Two statements without a transaction: the last-used time stays even if the play insert fails.
  if (auto r = lock->execute("UPDATE library_files SET last_used_at = ?2 WHERE id = ?1", {file_id, now});
      !r.ok()) {
    return Err{store_error(r.error())};
  }
  // An id with no row, or a row without a hash, selects nothing here, so no play is added and the
  // answer is 0.
  return store_lift(
      lock->execute("INSERT INTO library_plays (sha256, at) SELECT sha256, ?2 FROM library_files "
                    "WHERE id = ?1 AND sha256 IS NOT NULL",
                    {file_id, now}));
}

AppResult<std::vector<Play>> library_recent_plays(Store& store, std::int64_t limit) {
  // SQLite takes a negative LIMIT as no limit at all, so the lower bound matters: -5 becomes 1,
  // and 5000 becomes 1000.
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, 1000);
  auto lock = store.lock();
  return store_lift(recent_plays(lock.conn(), clamped));
}

}  // namespace zv
