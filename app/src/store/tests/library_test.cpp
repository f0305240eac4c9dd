/*
 * Tests the library tables on a fresh database file for each test: importing and removing files,
 * hand edits, tags, play history and analysis results. File rows are identified by their path,
 * while tags, edits and plays hang on the content hash, so several rows can share them and a
 * changed hash has to carry them along. Most tests write through the store functions, then read
 * the listing or query a column directly. Each helper takes the store's non-recursive lock for its
 * own run, so it must not be called while a test holds a Lock.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/src/store/library_content.h"
#include "app/src/store/library_files.h"
#include "app/src/store/store.h"
#include "testing/temp_dir.h"

namespace zv {
namespace {

using testing::TempDir;

// The handle is destroyed before the folder object because it is declared after it.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = open_database(dir_ / "zorvane.db");
    ASSERT_TRUE(s.ok());
    store_ = s.value();
  }
  Store& store() { return *store_; }

  // The path must already be in the table: a missing row fails the expectation, and the column
  // read after it has nothing to read.
  std::int64_t id_of(const std::string& path) {
    auto lock = store_->lock();
    auto st = lock->prepare("SELECT id FROM library_files WHERE path = ?1");
    EXPECT_TRUE(st.value().bind({std::string_view(path)}).ok());
    EXPECT_TRUE(st.value().step_row().ok());
    return st.value().col_i64(0).value();
  }
  void sql(const std::string& text) {
    auto lock = store_->lock();
    ASSERT_TRUE(lock->exec(text).ok()) << text;
  }
  // Returns the steps of SQLite's query plan as text. EXPLAIN QUERY PLAN yields four columns, of
  // which the last, index 3, holds the description. The query is only planned, so the value bound
  // to its parameter doesn't matter, but the number of bound values must fit. The loop ends at the
  // last row and also on a failed step.
  std::vector<std::string> plan(const std::string& query) {
    auto lock = store_->lock();
    auto st = lock->prepare("EXPLAIN QUERY PLAN " + query);
    EXPECT_TRUE(st.ok());
    std::vector<std::string> details;
    const int n = sqlite_bind_count(query);
    if (n == 1) {
      EXPECT_TRUE(st.value().bind({std::int64_t{10}}).ok());
    } else {
      EXPECT_TRUE(st.value().bind({}).ok());
    }
    while (st.value().step().value_or(false)) details.push_back(st.value().col_text(3).value());
    return details;
  }
  // Looks only for the text ?1, so it tells none from one; a query with more parameters would be
  // bound wrongly.
  static int sqlite_bind_count(const std::string& q) { return q.find("?1") != std::string::npos ? 1 : 0; }

  TempDir dir_;
  StoreHandle store_;
};

// Content hashes as the import computes them.
const std::string kAa(64, 'a'), kSame(64, '5'), kOld(64, '0'), kNew(64, 'e');

// A file with its properties filled in, so that a test can clear or change single fields and see
// just that difference in the row.
ScannedFile scanned(const std::string& path, const std::string& sha) {
  ScannedFile f;
  f.path = path;
  f.sha256 = sha;
  f.size = 1234;
  f.modified_at = 99;
  f.format = "wav";
  f.duration_ms = 60'000;
  f.sample_rate = 48'000;
  f.channels = 2;
  f.title = "Titre";
  f.has_cover = true;
  f.bpm = 120.5;
  f.key = MusicalKey{9, true};
  f.year = 1999;
  f.track = 3;
  return f;
}

// Importing a known path again updates its row in place: the id, the time it was added and the
// last use stay, while the properties follow the new scan, even where that scan found nothing.
TEST_F(Library, UpsertKeepsIdentityAndRefreshesProperties) {
  ASSERT_EQ(library_insert_file(store(), scanned("/m/a.wav", kAa)).value(), 1);
  const std::int64_t id = id_of("/m/a.wav");
  auto first = db_library_list(store()).value().files.at(0);
  EXPECT_EQ(first.name, "a.wav");
  // Minor keys are stored 12 above the pitch number: 9 + 12 = 21. A major key is stored as the
  // pitch alone.
  EXPECT_EQ(first.key, 21);  // A minor
  EXPECT_TRUE(first.analyzed);
  EXPECT_TRUE(first.has_cover);
  EXPECT_EQ(first.year, 1999);
  // Puts recognisable values in the row, so that the second import shows which columns it keeps
  // (77 and 5) and which it resets (missing).
  sql("UPDATE library_files SET missing = 1, last_used_at = 77, added_at = 5 WHERE id = " +
      std::to_string(id));

  // Same path and hash, but no title, tempo or key: the stored ones must be cleared, not kept from
  // the first scan.
  ScannedFile again = scanned("/m/a.wav", kAa);
  again.title.reset();
  again.bpm.reset();
  again.key.reset();
  again.size = 4321;
  ASSERT_TRUE(library_insert_file(store(), again).ok());
  auto listing = db_library_list(store()).value();
  ASSERT_EQ(listing.files.size(), 1u);
  const LibraryFile& f = listing.files[0];
  EXPECT_EQ(f.id, id);
  EXPECT_EQ(f.added_at, 5);
  EXPECT_EQ(f.last_used_at, 77);
  EXPECT_EQ(f.size, 4321);
  EXPECT_FALSE(f.title.has_value());
  EXPECT_FALSE(f.bpm.has_value());
  EXPECT_TRUE(f.analyzed);  // analysed at the import, tempo or not
  auto lock = store_->lock();
  // The table has a single row, so no condition is needed. The second column compares in SQL and
  // gives 1 when true.
  auto st = lock->prepare("SELECT missing, analyzed_at >= added_at FROM library_files");
  ASSERT_TRUE(st.value().bind({}).ok());
  ASSERT_TRUE(st.value().step_row().ok());
  EXPECT_EQ(st.value().col_i64(0).value(), 0);
  EXPECT_EQ(st.value().col_i64(1).value(), 1);
}

// The rows cover a shared hash, a missing hash and a tie in the time added. One play belongs to a
// hash that no file has.
TEST_F(Library, ListOrderDuplicatesAndGroups) {
  sql("INSERT INTO library_files (id, path, sha256, size, format, duration_ms, sample_rate, channels, "
      "added_at) VALUES "
      "(1, '/m/one.wav', 'x', 1, 'wav', 1, 1, 1, 100),"
      "(2, '/m/two.wav', 'x', 1, 'wav', 1, 1, 1, 200),"
      "(3, '/m/three', NULL, 1, 'wav', 1, 1, 1, 200),"
      "(4, '/m/four.flac', NULL, 1, 'flac', 1, 1, 1, 50);"
      "INSERT INTO library_edits VALUES ('x', 'title', 'T'), ('x', 'artist', 'A');"
      "INSERT INTO library_tags VALUES ('x', 'rock'), ('x', 'jazz');"
      "INSERT INTO library_plays VALUES ('x', 1), ('x', 2), ('gone', 3);");
  auto listing = db_library_list(store());
  ASSERT_TRUE(listing.ok()) << apperror_display(listing.error());
  std::vector<std::int64_t> ids;
  for (const auto& f : listing.value().files) ids.push_back(f.id);
  // Latest added first, and the higher id first on a tie: 3 and 2 (both 200), then 1 (100), then 4
  // (50).
  EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 2, 1, 4}));
  EXPECT_TRUE(listing.value().files[1].duplicate);
  EXPECT_TRUE(listing.value().files[2].duplicate);
  EXPECT_FALSE(listing.value().files[0].duplicate);  // NULL hash: never a duplicate
  EXPECT_EQ(listing.value().files[0].sha256, "");
  EXPECT_EQ(listing.value().files[0].name, "three");
  EXPECT_FALSE(listing.value().files[3].analyzed);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Edits and tags come out sorted by name, not in the order they were inserted.
  EXPECT_EQ(listing.value().edits.at("x"), (Pairs{{"artist", "A"}, {"title", "T"}}));
  EXPECT_EQ(listing.value().tags.at("x"), (std::vector<std::string>{"jazz", "rock"}));
  EXPECT_EQ(listing.value().plays.at("x"), 2);
  // Plays are counted by hash alone, so content without a file is still counted.
  EXPECT_EQ(listing.value().plays.at("gone"), 1);

  // The table accepts a NULL format, but the listing needs one. A single such row fails the whole
  // listing instead of being skipped.
  sql("INSERT INTO library_files (path, size, format, duration_ms, sample_rate, channels, added_at) VALUES "
      "('/m/bad.wav', 1, NULL, 1, 1, 1, 1)");
  auto broken = db_library_list(store());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().code, "store.error");
}

// Two files share one content. Its tags, edits and plays must outlive the first removal and go
// with the second.
TEST_F(Library, RemovalClearsContentOnlyWithItsLastFile) {
  ASSERT_TRUE(library_insert_file(store(), scanned("/m/a.wav", kSame)).ok());
  ASSERT_TRUE(library_insert_file(store(), scanned("/m/b.wav", kSame)).ok());
  ASSERT_TRUE(library_set_tag(store(), {kSame}, TagAction::Add, "live").ok());
  ASSERT_TRUE(library_set_edit(store(), {kSame}, "rating", std::string("5")).ok());
  ASSERT_EQ(library_mark_played(store(), id_of("/m/b.wav")).value(), 1);

  auto first = library_remove_file(store(), id_of("/m/a.wav"));
  ASSERT_TRUE(first.ok());
  // No hash is returned while another file still has the content, so the caller learns of nothing
  // to clean up. The last removal returns the hash.
  EXPECT_FALSE(first.value().has_value());
  auto listing = db_library_list(store()).value();
  EXPECT_EQ(listing.tags.count(kSame), 1u);
  // The duplicate mark follows the rows present: with its twin gone, the remaining file is no
  // longer one.
  EXPECT_FALSE(listing.files.at(0).duplicate);

  auto last = library_remove_file(store(), id_of("/m/b.wav"));
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last.value(), std::optional<std::string>(kSame));
  listing = db_library_list(store()).value();
  EXPECT_TRUE(listing.files.empty());
  EXPECT_TRUE(listing.tags.empty());
  EXPECT_TRUE(listing.edits.empty());
  EXPECT_TRUE(listing.plays.empty());

  auto missing = library_remove_file(store(), 999);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(store_error_is_no_row(missing.error()));
}

// When a path is imported with another hash and no other row has the old one, what hung on the old
// hash moves to the new and merges with what is there.
TEST_F(Library, ContentChangeMovesEditsTagsAndPlays) {
  ASSERT_TRUE(library_insert_file(store(), scanned("/m/a.wav", kOld)).ok());
  const std::int64_t id = id_of("/m/a.wav");
  ASSERT_TRUE(library_set_tag(store(), {kOld}, TagAction::Add, "fav").ok());
  ASSERT_TRUE(library_set_tag(store(), {kOld}, TagAction::Add, "both").ok());
  ASSERT_TRUE(library_set_edit(store(), {kOld}, "rating", std::string("4")).ok());
  ASSERT_TRUE(library_mark_played(store(), id).ok());
  // Another file already holds the new content with a tag and an edit of its own: those stay.
  ASSERT_TRUE(library_set_tag(store(), {kNew}, TagAction::Add, "both").ok());
  // Tags and edits are keyed by the hash alone, so kNew can carry them before a row in
  // library_files has it.
  ASSERT_TRUE(library_set_edit(store(), {kNew}, "title", std::string("Nouveau")).ok());

  ASSERT_TRUE(library_insert_file(store(), scanned("/m/a.wav", kNew)).ok());
  auto listing = db_library_list(store()).value();
  EXPECT_EQ(listing.files.at(0).sha256, kNew);
  EXPECT_EQ(listing.tags.count(kOld), 0u);
  // Both hashes had the tag "both"; the move must neither fail on the clash nor list it twice.
  EXPECT_EQ(listing.tags.at(kNew), (std::vector<std::string>{"both", "fav"}));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(listing.edits.at(kNew), (Pairs{{"rating", "4"}, {"title", "Nouveau"}}));
  EXPECT_EQ(listing.plays.at(kNew), 1);
  // The play moved as well, so the history still finds a file for it through the new hash.
  EXPECT_EQ(library_recent_plays(store(), 10).value().size(), 1u);

  // While another row keeps the old content, its data stays with it.
  ASSERT_TRUE(library_insert_file(store(), scanned("/m/b.wav", kNew)).ok());
  // a.wav still has kNew when b.wav leaves it, so the data stays there and the new hash starts
  // with nothing.
  ASSERT_TRUE(library_insert_file(store(), scanned("/m/b.wav", "third")).ok());
  listing = db_library_list(store()).value();
  EXPECT_EQ(listing.tags.count(kNew), 1u);
  EXPECT_EQ(listing.tags.count("third"), 0u);
}

// A tempo set by hand survives the re-read of its file (which writes the detected one), also when another
// program changed the file's tags and so its hash; cleared, the detected tempo comes back.
TEST_F(Library, AHandSetTempoWinsOverTheDetectedOne) {
  // Reads the column itself. The lock is taken and released within each call, which leaves the
  // store free for the imports in between.
  auto bpm_of = [&](const std::string& path) {
    auto lock = store_->lock();
    auto st = lock->prepare("SELECT bpm FROM library_files WHERE path = ?1");
    EXPECT_TRUE(st.value().bind({std::string_view(path)}).ok());
    EXPECT_TRUE(st.value().step_row().ok());
    return st.value().col_opt_f64(0).value();
  };
  // Both files are detected at 100, so a later 100 can only be the detected tempo and 123.4 only
  // the one set by hand.
  ScannedFile f = scanned("/m/a.wav", std::string(64, 'a'));
  f.bpm = 100.0;
  ASSERT_TRUE(library_insert_file(store(), f).ok());
  ScannedFile other = scanned("/m/b.wav", std::string(64, 'b'));
  other.bpm = 100.0;
  ASSERT_TRUE(library_insert_file(store(), other).ok());
  // Tempos are rounded to one decimal when set, so 123.44 is stored as 123.4.
  ASSERT_EQ(db_library_set_bpm(store(), id_of("/m/a.wav"), 123.44).value(), 1);

  const struct {
    const char* what;
    std::string sha;
    std::optional<double> want;
  } rereads[] = {
      {"same content", std::string(64, 'a'), 123.4},
      {"tags changed elsewhere", std::string(64, 'c'), 123.4},
      {"and again", std::string(64, 'd'), 123.4},
  };
  // The hashes build on each other: a stays a, then becomes c, then d. The last step shows that
  // the hand-set tempo is carried along again from a hash it had itself been moved to.
  for (const auto& r : rereads) {
    f.sha256 = r.sha;
    ASSERT_TRUE(library_insert_file(store(), f).ok()) << r.what;
    EXPECT_EQ(bpm_of("/m/a.wav"), r.want) << r.what;
  }
  ASSERT_TRUE(library_insert_file(store(), other).ok());
  EXPECT_EQ(bpm_of("/m/b.wav"), 100.0);  // another content keeps its detected tempo

  // The scan still has the hash from the last round, so this re-read sees unchanged content. With
  // the hand-set value cleared, the scan's 100 is written.
  ASSERT_TRUE(db_library_set_bpm(store(), id_of("/m/a.wav"), std::nullopt).ok());
  ASSERT_TRUE(library_insert_file(store(), f).ok());
  EXPECT_EQ(bpm_of("/m/a.wav"), 100.0);
}

// Covers how a read of one file tells apart a row that is not there, a row without a hash and a
// row whose hash is not usable. Id 50 is the one without.
TEST_F(Library, SingleRowReads) {
  ASSERT_TRUE(library_insert_file(store(), scanned("/m/a.wav", kAa)).ok());
  sql("INSERT INTO library_files (id, path, size, format, duration_ms, sample_rate, channels, added_at) "
      "VALUES "
      "(50, '/m/nohash.wav', 1, 'wav', 1, 1, 1, 1)");
  const std::int64_t id = id_of("/m/a.wav");
  EXPECT_EQ(library_sha256_by_id(store(), id).value(), kAa);
  EXPECT_EQ(library_sha256_by_path(store(), "/m/a.wav").value(), kAa);
  // The row exists but its hash is NULL, and the result is an error, not an empty string.
  EXPECT_EQ(library_sha256_by_id(store(), 50).error().code, "store.error");
  EXPECT_TRUE(store_error_is_no_row(library_sha256_by_path(store(), "/nowhere").error()));
  auto src = library_file_source(store(), id);
  ASSERT_TRUE(src.ok());
  EXPECT_EQ(src.value().path, "/m/a.wav");
  EXPECT_EQ(src.value().sample_rate, 48'000);
  EXPECT_EQ(src.value().title, std::optional<std::string>("Titre"));
  EXPECT_EQ(library_file_source(store(), 50).error().code, "store.error");  // NULL sha256 is required here
  EXPECT_EQ(library_file_path_duration(store(), id).value().duration_ms, 60'000);
  EXPECT_TRUE(store_error_is_no_row(library_file_path_duration(store(), 7).error()));

  // A hash edited into a path names no cache file: refused where one is read, none in the list, and
  // the removal answers none to delete.
  sql("INSERT INTO library_files (id, path, sha256, size, format, duration_ms, sample_rate, channels, "
      "added_at) "
      "VALUES (60, '/m/edited.wav', '../../peaks/x', 1, 'wav', 1, 1, 1, 1)");
  EXPECT_EQ(library_sha256_by_id(store(), 60).error().code, "store.error");
  EXPECT_EQ(library_sha256_by_path(store(), "/m/edited.wav").error().code, "store.error");
  EXPECT_EQ(library_file_source(store(), 60).error().code, "store.error");
  // One bad hash doesn't fail the listing: the file is still shown, with an empty hash.
  const auto listing = db_library_list(store());
  ASSERT_TRUE(listing.ok());
  for (const auto& f : listing.value().files) {
    if (f.id == 60) {
      EXPECT_EQ(f.sha256, "");
    }
  }
  // The row is removed all the same; only the hash is withheld from the caller.
  EXPECT_EQ(library_remove_file(store(), 60).value(), std::nullopt);
}

TEST_F(Library, AnalysisWrites) {
  sql("INSERT INTO library_files (id, path, size, format, duration_ms, sample_rate, channels, added_at) "
      "VALUES "
      "(1, '/m/a.wav', 1, 'wav', 1, 1, 1, 1)");
  // Returns tempo, key and analysis time together. The lock ends with the call, so the writes
  // between two reads can take it.
  auto read = [&] {
    auto lock = store_->lock();
    auto st = lock->prepare("SELECT bpm, musical_key, analyzed_at FROM library_files WHERE id = 1");
    EXPECT_TRUE(st.value().bind({}).ok());
    EXPECT_TRUE(st.value().step_row().ok());
    return std::make_tuple(st.value().col_opt_f64(0).value(), st.value().col_opt_i64(1).value(),
                           st.value().col_opt_i64(2).value());
  };
  // Rounding is to one decimal with halves away from zero: 120.25 gives 120.3 and -120.25 gives
  // -120.3, while 120.24 falls to 120.2. In 99.95 the carry reaches the whole part. An empty value
  // clears the tempo.
  const struct {
    std::optional<double> in;
    std::optional<double> stored;
  } bpm_cases[] = {
      {120.24, 120.2}, {120.25, 120.3}, {-120.25, -120.3}, {99.95, 100.0}, {std::nullopt, std::nullopt}};
  for (const auto& c : bpm_cases) {
    ASSERT_EQ(db_library_set_bpm(store(), 1, c.in).value(), 1);
    EXPECT_EQ(std::get<0>(read()), c.stored);
  }
  const auto analysed = std::get<2>(read());
  ASSERT_TRUE(analysed.has_value());  // the first hand-set tempo marks the file analysed
  // A small known time, to show that setting a tempo on a file already analysed doesn't renew it.
  sql("UPDATE library_files SET analyzed_at = 5");
  ASSERT_TRUE(db_library_set_bpm(store(), 1, 90.0).ok());
  EXPECT_EQ(std::get<2>(read()), 5);

  // The analysis time is 5, not NULL, so the conditional write changes no row and the tempo of 90
  // stays. The unconditional one after it overwrites.
  EXPECT_EQ(library_set_analysis_if_new(store(), 1, 100.0, 3, 9).value(), 0);
  EXPECT_EQ(std::get<0>(read()), 90.0);
  EXPECT_EQ(library_set_analysis(store(), 1, 128.0, MusicalKey{2, false}).value(), 1);
  EXPECT_EQ(std::get<1>(read()), 2);
  sql("UPDATE library_files SET analyzed_at = NULL");
  // With the time cleared, the same call goes through and writes all three columns: an empty
  // tempo, key 14 and time 9.
  EXPECT_EQ(library_set_analysis_if_new(store(), 1, std::nullopt, 14, 9).value(), 1);
  EXPECT_EQ(read(), std::make_tuple(std::optional<double>(), std::optional<std::int64_t>(14),
                                    std::optional<std::int64_t>(9)));
  EXPECT_EQ(db_library_set_bpm(store(), 404, 100.0).value(), 0);  // no row: nothing changed, no failure
}

// Adding a tag twice and removing an absent one both succeed. Setting an edit again replaces it,
// and an empty value deletes it.
TEST_F(Library, TagsEditsAndPlays) {
  ASSERT_TRUE(library_set_tag(store(), {"a", "b"}, TagAction::Add, "t").ok());
  ASSERT_TRUE(library_set_tag(store(), {"a"}, TagAction::Add, "t").ok());
  ASSERT_TRUE(library_set_tag(store(), {"a"}, TagAction::Remove, "absent").ok());
  ASSERT_TRUE(library_set_tag(store(), {"b"}, TagAction::Remove, "t").ok());
  ASSERT_TRUE(library_set_edit(store(), {"a"}, "title", std::string("1")).ok());
  ASSERT_TRUE(library_set_edit(store(), {"a"}, "title", std::string("2")).ok());
  ASSERT_TRUE(library_set_edit(store(), {"a"}, "album", std::nullopt).ok());
  auto listing = db_library_list(store()).value();
  EXPECT_EQ(listing.tags.at("a"), std::vector<std::string>{"t"});
  EXPECT_EQ(listing.tags.count("b"), 0u);
  EXPECT_EQ(listing.edits.at("a").at(0).second, "2");
  ASSERT_TRUE(library_set_edit(store(), {"a"}, "title", std::nullopt).ok());
  // Once the last edit is gone, the hash has no entry in the map at all, not an empty list.
  EXPECT_EQ(db_library_list(store()).value().edits.count("a"), 0u);

  // All or nothing: a failure inside the list leaves none of its changes.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON library_tags WHEN new.sha256 = 'bad' BEGIN SELECT RAISE(ABORT, "
      "'no'); END");
  // "c" is handled before "bad" hits the trigger, so its tag was already inserted and has to be
  // rolled back.
  auto failed = library_set_tag(store(), {"c", "bad"}, TagAction::Add, "z");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "store.error");
  EXPECT_EQ(db_library_list(store()).value().tags.count("c"), 0u);
}

TEST_F(Library, PlayHistory) {
  sql("INSERT INTO library_files (id, path, sha256, size, format, duration_ms, sample_rate, channels, "
      "added_at) VALUES "
      "(5, '/m/five', 's', 1, 'wav', 1, 1, 1, 1), (3, '/m/three', 's', 1, 'wav', 1, 1, 1, 1),"
      "(8, '/m/nohash', NULL, 1, 'wav', 1, 1, 1, 1);"
      "INSERT INTO library_plays VALUES ('s', 10), ('orphan', 20), ('s', 30);");
  // The orphan play is left out because no file has its hash. The two plays of "s" appear once
  // each, although two files share that content.
  auto plays = library_recent_plays(store(), 5000);
  ASSERT_TRUE(plays.ok());
  ASSERT_EQ(plays.value().size(), 2u);
  EXPECT_EQ(plays.value()[0].file_id, 3);  // the lowest id with that content
  EXPECT_EQ(plays.value()[0].at, 30);
  // Limits below 1 are raised to 1. Passed on unchanged, 0 would give no rows, and SQLite takes a
  // negative limit as no limit.
  EXPECT_EQ(library_recent_plays(store(), 0).value().size(), 1u);
  EXPECT_EQ(library_recent_plays(store(), -7).value().size(), 1u);

  // The count is that of play rows, and without a hash there is none to write. The use time is set
  // all the same, as the query below checks.
  EXPECT_EQ(library_mark_played(store(), 8).value(), 0);  // no hash: only last_used_at
  EXPECT_EQ(library_mark_played(store(), 404).value(), 0);
  auto lock = store_->lock();
  auto st = lock->prepare("SELECT last_used_at IS NOT NULL FROM library_files WHERE id = 8");
  ASSERT_TRUE(st.value().bind({}).ok());
  ASSERT_TRUE(st.value().step_row().ok());
  EXPECT_EQ(st.value().col_i64(0).value(), 1);
}

// Checks that SQLite plans to use the named indexes, so that a change to the query text or the
// schema that loses one fails here. The plan is printed on failure.
TEST_F(Library, QueryPlansUseTheIndexes) {
  auto joined = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& d : v) s += d + "\n";
    return s;
  };
  const std::string list_plan = joined(plan(kLibraryListSql));
  EXPECT_NE(list_plan.find("library_files_sha256"), std::string::npos) << list_plan;
  const std::string history_plan = joined(plan(kRecentPlaysSql));
  EXPECT_NE(history_plan.find("library_plays_at"), std::string::npos) << history_plan;
  EXPECT_NE(history_plan.find("library_files_sha256"), std::string::npos) << history_plan;
}

}  // namespace
}  // namespace zv
