// The list and the commands that change the library: validation before any change, per-content tags
// and edits, tempo, custom covers, and removal with the content's cache.
#include <sys/stat.h>

#include <cmath>
#include <functional>

#include "app/src/library/library_edits.h"
#include "app/src/library/tests/library_fixture.h"
#include "app/src/store/library_content.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::LibraryFixture;

// The content hashes of the rows: a and its copy b share one, c has its own.
const std::string kA(64, 'a'), kC(64, 'c');

// Puts three rows straight into the store, with ids 1 (a), 2 (b) and 3 (c) in order of insertion.
// The hashes are made up, not computed, so tests can name cache files from kA and kC. Going round
// the commands also leaves the change counter at 0.
class LibraryEdits : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    a = wav("a.wav");
    fs::copy_file(a, media / "b.wav");
    c = wav("c.wav", 0.5, 880);
    for (const fs::path& p : {a, media / "b.wav", c}) {
      ScannedFile f;
      f.path = p.string();
      f.sha256 = p == c ? kC : kA;
      f.format = "WAV";
      f.duration_ms = 1000;
      f.sample_rate = 44100;
      f.channels = 2;
      f.title = "Titre";
      // Only the flag is set; no image is written. A test that expects a saved cover has to put
      // the file into lib.covers itself.
      f.has_cover = p != c;
      ASSERT_TRUE(library_insert_file(*lib.db, f).ok());
    }
  }
  // Lists the library anew on each call, so the result shows the state after the latest command.
  // An unknown id records a failure and returns an empty row, which lets the test run on to its
  // other checks.
  LibraryFile file(std::int64_t id) {
    auto listed = library_list_files(lib);
    for (auto& f : listed.value())
      if (f.id == id) return f;
    ADD_FAILURE() << "no file " << id;
    return {};
  }
  fs::path a, c;
};

// Each case holds a call, the error code it must give and the parameter that names the refused
// value. Nothing may have been written or announced once they have run.
TEST_F(LibraryEdits, ValidatesBeforeAnyChange) {
  struct Case {
    std::function<AppResult<void>()> call;
    std::string code, param, value;
  };
  // One character over the longest tag accepted, which the next test covers with 60.
  const std::string t61(61, 'x');
  // Texts are trimmed before they are judged, so "  " is reported as an empty value and " 6 " as
  // "6". The case with id 999 and the field "comment" shows that the field is checked before the
  // ids. NaN needs a case of its own because it compares false with both ends of a range.
  std::vector<Case> cases = {
      {[&] { return library_tag_files(lib, {1}, t61, true); }, "library.invalidTag", "tag", t61},
      {[&] { return library_tag_files(lib, {1}, "  ", true); }, "library.invalidTag", "tag", ""},
      {[&] { return library_tag_files(lib, {1}, "a\nb", true); }, "library.invalidTag", "tag", "a\nb"},
      {[&] { return library_edit_files(lib, {999}, "comment", std::string("x")); }, "library.invalidField",
       "field", "comment"},
      {[&] { return library_edit_files(lib, {1}, "rating", std::string(" 6 ")); }, "library.invalidValue",
       "value", "6"},
      {[&] { return library_edit_files(lib, {1}, "rating", std::string("3.5")); }, "library.invalidValue",
       "value", "3.5"},
      {[&] { return library_edit_files(lib, {1}, "year", std::string("10000")); }, "library.invalidValue",
       "value", "10000"},
      {[&] { return library_edit_files(lib, {1}, "title", std::string(501, 'e')); }, "library.invalidValue",
       "value", std::string(501, 'e')},
      {[&] { return library_set_bpm_value(lib, 1, 19.9); }, "library.invalidBpm", "value", "19.9"},
      {[&] { return library_set_bpm_value(lib, 1, std::nan("")); }, "library.invalidBpm", "value", "NaN"},
      {[&] {
         // The tag is valid and id 1 exists, but 999 does not: the call must fail as a whole and
         // leave no tag on file 1.
         return library_tag_files(lib, {1, 999}, "ok", true);
       },
       "store.error", "", ""},
  };
  for (auto& k : cases) {
    auto r = k.call();
    ASSERT_FALSE(r.ok()) << k.code;
    EXPECT_EQ(r.error().code, k.code);
    // An empty param marks an error without a value to compare; looking it up with at would fail.
    if (!k.param.empty()) {
      EXPECT_EQ(r.error().params.at(k.param), k.value) << k.code;
    }
  }
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(file(1).tags.empty());
  EXPECT_TRUE(file(1).edited.empty());
}

TEST_F(LibraryEdits, TagsAndEditsBelongToTheContent) {
  const std::string t60(60, 'y');
  ASSERT_TRUE(library_tag_files(lib, {1}, "  rock  ", true).ok());
  // Ids 2 and 1 share one hash, so the same content is named twice in a call and must still get
  // the tag once.
  ASSERT_TRUE(library_tag_files(lib, {2, 1}, t60, true).ok());
  ASSERT_TRUE(library_tag_files(lib, {2}, "jazz", true).ok());
  // Tags come back sorted by text: "jazz" was added last and is listed first. "rock" has lost its
  // outer blanks.
  EXPECT_EQ(file(1).tags, (std::vector<std::string>{"jazz", "rock", t60}));
  EXPECT_EQ(file(2).tags, file(1).tags);
  EXPECT_TRUE(file(3).tags.empty());
  // Removed through id 1 and checked through id 2: of the three tags, two remain for both rows.
  ASSERT_TRUE(library_tag_files(lib, {1}, "jazz", false).ok());
  EXPECT_EQ(file(2).tags.size(), 2u);

  ASSERT_TRUE(library_edit_files(lib, {1}, "rating", std::string("+3")).ok());
  ASSERT_TRUE(library_edit_files(lib, {2}, "title", std::string("")).ok());
  ASSERT_TRUE(library_edit_files(lib, {1}, "year", std::string("1999")).ok());
  LibraryFile f = file(2);
  EXPECT_EQ(f.rating, 3);
  EXPECT_EQ(f.title, "");  // an empty edit shows an empty field, not the tag
  EXPECT_EQ(f.year, 1999);
  EXPECT_EQ(f.edited, (std::vector<std::string>{"rating", "title", "year"}));
  // An empty text clears a rating and takes it out of the edited list, whereas the empty title
  // above was kept as an edit. For the title it takes nullopt to drop the edit and show the file's
  // own tag again.
  ASSERT_TRUE(library_edit_files(lib, {1}, "rating", std::string("")).ok());
  ASSERT_TRUE(library_edit_files(lib, {1}, "title", std::nullopt).ok());
  f = file(1);
  EXPECT_FALSE(f.rating);
  EXPECT_EQ(f.title, "Titre");
  EXPECT_EQ(f.edited, (std::vector<std::string>{"year"}));
  // A stored year that is no number lists as empty.
  ASSERT_TRUE(library_set_edit(*lib.db, {kA}, "year", std::string("vers 1990")).ok());
  EXPECT_FALSE(file(1).year);

  // 20 is the lowest tempo accepted, as 19.9 was refused above. A tempo set by hand also makes the
  // content count as analyzed.
  ASSERT_TRUE(library_set_bpm_value(lib, 3, 20.0).ok());
  EXPECT_EQ(file(3).bpm, 20.0);
  EXPECT_TRUE(file(3).analyzed);
  ASSERT_TRUE(library_set_bpm_value(lib, 3, 300.0).ok());
  ASSERT_TRUE(library_set_bpm_value(lib, 3, std::nullopt).ok());
  EXPECT_FALSE(file(3).bpm);
  EXPECT_GT(changes, 0);
}

TEST_F(LibraryEdits, CustomCoversAreCheckedReplacedWholeAndRemoved) {
  auto cover_error = [&](const fs::path& p) {
    auto r = library_set_cover_image(lib, {1}, p);
    return r.ok() ? std::string("ok") : r.error().code;
  };
  EXPECT_EQ(cover_error(text_file("note.txt", "pas une image")), "library.invalidCover");
  // A device that never ends: a check that read to the end of the input before judging it would
  // not return.
  EXPECT_EQ(cover_error("/dev/zero"), "library.invalidCover");
  EXPECT_EQ(cover_error(media / "absent.png"), "library.invalidCover");
  const fs::path fifo = media / "pipe.png";
  // A plain open of a FIFO for reading waits for a writer, and none comes here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(cover_error(fifo), "library.invalidCover");  // answered at once, never blocks
  {
    std::ofstream big(media / "big.png", std::ios::binary);
    // The file begins like a PNG so that only its size can get it refused. Seeking past the end
    // leaves a hole, so the large file is made without writing its whole length.
    big << "\x89PNG";
    big.seekp(kCoverMaxBytes);  // one byte over the limit
    big << 'x';
  }
  EXPECT_EQ(cover_error(media / "big.png"), "library.invalidCover");
  EXPECT_EQ(changes, 0);

  // Exactly at the limit is accepted.
  fs::resize_file(media / "big.png", kCoverMaxBytes);
  ASSERT_EQ(cover_error(media / "big.png"), "ok");
  EXPECT_EQ(fs::file_size(lib.covers / ("custom-" + kA + ".png")), kCoverMaxBytes);

  // A JPEG replaces the PNG; stray covers of other types go too.
  std::ofstream(lib.covers / ("custom-" + kA + ".gif")) << "GIF89a";
  const fs::path jpg = text_file("c.jpg", "\xFF\xD8\xFF\xE0 jpeg");
  ASSERT_TRUE(library_set_cover_image(lib, {2}, jpg).ok());
  EXPECT_TRUE(fs::exists(lib.covers / ("custom-" + kA + ".jpg")));
  EXPECT_FALSE(fs::exists(lib.covers / ("custom-" + kA + ".png")));
  EXPECT_FALSE(fs::exists(lib.covers / ("custom-" + kA + ".gif")));
  // Set through id 2 and read through id 1: the custom cover belongs to the content.
  LibraryFile f = file(1);
  EXPECT_TRUE(f.custom_cover);
  EXPECT_EQ(f.cover, (lib.covers / ("custom-" + kA + ".jpg")).string());

  // Without an image the custom cover goes and the saved one shows again.
  std::ofstream(lib.covers / (kA + ".png")) << "\x89PNG";
  ASSERT_TRUE(library_set_cover_image(lib, {1}, std::nullopt).ok());
  f = file(1);
  EXPECT_FALSE(f.custom_cover);
  EXPECT_EQ(f.cover, (lib.covers / (kA + ".png")).string());
  EXPECT_FALSE(file(3).cover);  // no saved cover flag, no cover

  // A failure after a change is still announced: the second content's cover cannot be put in place
  // (a non-empty folder holds its name), the first one's change stays and is notified.
  changes = 0;
  // The "x" inside matters: an empty folder could simply be removed, a non-empty one cannot.
  fs::create_directories(lib.covers / ("custom-" + kC + ".jpg") / "x");
  const fs::path png_cover = png("p.png");
  auto r = library_set_cover_image(lib, {1, 3}, png_cover);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "io.error");
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(fs::exists(lib.covers / ("custom-" + kA + ".png")));
  EXPECT_FALSE(fs::exists(lib.covers / ("custom-" + kA + ".jpg")));
  // Covers are written under a temporary name first; neither the success nor the failure may leave
  // one behind.
  for (auto& e : fs::directory_iterator(lib.covers))
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos);
}

TEST_F(LibraryEdits, RemovalKeepsSharedCachesAndDeletesTheLastOnes) {
  for (const fs::path& d : {lib.covers, lib.peaks, lib.chords, lib.music, lib.notes, lib.proxies})
    fs::create_directories(d);
  // One file for each kind of cache, with several endings where a kind allows them, since removal
  // has to find them from the hash alone.
  const std::vector<fs::path> cached = {
      lib.covers / (kA + ".jpg"), lib.covers / (kA + ".png"),     lib.covers / ("custom-" + kA + ".gif"),
      lib.peaks / (kA + ".pk"),   lib.proxies / (kA + ".flac"),   lib.chords / (kA + ".json"),
      lib.music / (kA + ".json"), lib.notes / (kA + ".mix.json"), lib.notes / (kA + ".bass.json")};
  for (auto& p : cached) std::ofstream(p) << "x";
  // The name starts with the same 64 characters but goes on with "b" instead of a dot. Matching on
  // the hash as a bare prefix would delete it along with the others.
  std::ofstream(lib.notes / (kA + "b.mix.json")) << "other content";
  ASSERT_TRUE(library_tag_files(lib, {1}, "t", true).ok());

  // Row 2 still has this content, so its cache and tags must stay. With one holder left, it is no
  // longer a duplicate.
  ASSERT_TRUE(library_remove_file_and_cache(lib, 1).ok());
  for (auto& p : cached) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_EQ(file(2).tags, std::vector<std::string>{"t"});
  EXPECT_FALSE(file(2).duplicate);

  // The last row with this hash goes, and only now do the cached files go with it.
  ASSERT_TRUE(library_remove_file_and_cache(lib, 2).ok());
  for (auto& p : cached) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(lib.notes / (kA + "b.mix.json")));
  EXPECT_EQ(library_list_files(lib).value().size(), 1u);

  // A file moved away is listed as missing.
  fs::remove(c);
  // The row stays in the list; the flag follows from the disk at the time of listing.
  EXPECT_TRUE(file(3).missing);
}

TEST_F(LibraryEdits, ChecksMissingFilesOverChunksOfRows) {
  std::vector<LibraryFile> rows(1000);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].path = i % 3 == 0 ? a.string() : (media / ("none" + std::to_string(i))).string();
    // Preset to the wrong answer, so a row that the check skips, for instance at the edge of a
    // chunk, fails the test. Rows 0, 3, 6 and so on point at a real file.
    rows[i].missing = i % 3 == 0;  // the opposite of the truth
  }
  library_check_missing(rows);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].missing, i % 3 != 0) << i;
}

// The whole text has to be one integer with at most one sign; blanks are not trimmed here. The
// lowest value is a case of its own because its digits without the sign are one above INT64_MAX,
// so reading them as a positive number first would overflow.
TEST(LibraryText, ReadsIntegers) {
  EXPECT_EQ(library_parse_i64("+3"), 3);
  EXPECT_EQ(library_parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(library_parse_i64("9223372036854775808"));
  EXPECT_FALSE(library_parse_i64("+-3"));
  EXPECT_FALSE(library_parse_i64(" 3"));
  EXPECT_FALSE(library_parse_i64("+"));
  EXPECT_FALSE(library_parse_i64("3e2"));
}

}  // namespace
}  // namespace zv
