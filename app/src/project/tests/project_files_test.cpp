/*
 * Checks the file layer beneath the projects: making folder names from project names, drawing ids,
 * and listing, writing, removing and reading files. The tests share no state, and those that touch
 * the disk each work in a temporary directory of their own. The hash behind the ids is compared
 * with a second implementation written out here, which is first checked itself on a published
 * vector. The document tests write text through the serializer, which does not validate, and then
 * look at how the different readers treat the same folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "app/src/project/dir_list.h"
#include "app/src/project/document_json.h"
#include "app/src/project/file_names.h"
#include "app/src/project/project_files.h"
#include "app/src/project/project_id.h"
#include "app/src/project/tests/project_test_files.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace {

using testing::read_text;
using testing::repeat;
using testing::write_text;

namespace fs = std::filesystem;
using testing::TempDir;

// Several cases pin the order of the steps. "..." is empty only once its dots are gone, so the
// fallback name has to be chosen after the trimming. "NUL " must lose its blank before it is
// compared with the device names, or it would not be recognised.
TEST(ProjectFileNames, Sanitize) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "Projet"},
      {"...", "Projet"},
      {"  Demo.  ", "Demo"},
      {"Demo . . ", "Demo ."},  // dots go once, after the first trim
      {"a/b:c?", "a_b_c_"},
      {"<x>|\"y\"\\*", "_x___y___"},
      {"con", "con_"},
      {"COM5", "COM5"},
      {"lpt1.wav", "lpt1.wav_"},
      {"Aux.mix", "Aux.mix_"},
      {"NUL ", "NUL_"},
      {"console", "console"},
      {"tab\there", "tab_here"},
      {"c1\u0085x", "c1_x"},  // U+0085 is a control character first, white space second
      {"\u00A0Démo\u3000", "Démo"},
      {"Été à l'opéra", "Été à l'opéra"},
      {repeat("a", 100), repeat("a", 80)},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
  EXPECT_EQ(sanitize_file_name(repeat("a", 79) + ". . x"), repeat("a", 79));  // the cut ends in a dot

  // 80 four-byte characters would be 320 bytes: cut to at most 200 bytes on a character boundary, so
  // that " (12).zorvane" still fits in a file name.
  const std::string wide = sanitize_file_name(repeat("🎵", 100));
  EXPECT_LE(wide.size(), 200u);
  // The limit is reached exactly: 50 characters of 4 bytes are 200 bytes.
  EXPECT_EQ(wide, repeat("🎵", 50));
  const std::string mixed = sanitize_file_name("a" + repeat("🎵", 79));
  EXPECT_LE(mixed.size(), 200u);
  // Here the limit falls inside a character: 1 + 49 * 4 is 197 bytes, and a fiftieth note would
  // make 201, so it is dropped whole.
  EXPECT_EQ(mixed, "a" + repeat("🎵", 49));
  // A cut that lands after white space trims it again.
  EXPECT_EQ(sanitize_file_name(repeat("é", 79) + " x"), repeat("é", 79));
  // The 49 notes take 196 bytes and the four blanks fill the 200, so the cut falls right before
  // the x and leaves only blanks to trim at the end.
  const std::string cut_space = sanitize_file_name(repeat("🎵", 49) + "    x");
  EXPECT_EQ(cut_space, repeat("🎵", 49));
  EXPECT_LE(utf8_scalar_count(sanitize_file_name(repeat("x", 300))), 80u);
}

TEST(ProjectFileNames, UniqueChildPathTakesTheFirstFreeNumber) {
  TempDir dir;
  EXPECT_EQ(unique_child_path(dir.path(), "Demo"), dir.path() / "Demo.zorvane");
  fs::create_directory(dir / "Demo.zorvane");
  EXPECT_EQ(unique_child_path(dir.path(), "Demo"), dir.path() / "Demo (2).zorvane");
  fs::create_directory(dir / "Demo (2).zorvane");
  fs::create_directory(dir / "Demo (1).zorvane");  // never a candidate
  EXPECT_EQ(unique_child_path(dir.path(), "Demo"), dir.path() / "Demo (3).zorvane");
  // The name goes through the sanitizer; a dangling link still occupies its name.
  fs::create_symlink(dir / "nowhere", dir / "a_b.zorvane");
  // The link points at nothing, so a check that follows links would call the name free. The link
  // itself has to be looked at.
  EXPECT_EQ(unique_child_path(dir.path(), "a/b"), dir.path() / "a_b (2).zorvane");
}

// The reference algorithm, written out with its round counts as parameters.
std::uint64_t siphash_reference(int c_rounds, int d_rounds, const std::array<std::uint8_t, 16>& key,
                                std::span<const std::uint8_t> in) {
  // Reads eight bytes with the lowest first, whatever the byte order of the machine. The caller
  // must make sure that eight bytes are there.
  auto le = [](const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
  };
  // Valid for shifts from 1 to 63 only, since a shift by 64 is undefined. The rounds below use 13
  // to 32.
  auto rotl = [](std::uint64_t x, int b) { return x << b | x >> (64 - b); };
  const std::uint64_t k0 = le(key.data()), k1 = le(key.data() + 8);
  std::uint64_t v[4] = {0x736f6d6570736575ull ^ k0, 0x646f72616e646f6dull ^ k1, 0x6c7967656e657261ull ^ k0,
                        0x7465646279746573ull ^ k1};
  // The comma operator runs each line from left to right, and that order matters: v[1] is added
  // into v[0] before it is rotated, then mixed with the new sum.
  auto round = [&] {
    v[0] += v[1], v[1] = rotl(v[1], 13), v[1] ^= v[0], v[0] = rotl(v[0], 32);
    v[2] += v[3], v[3] = rotl(v[3], 16), v[3] ^= v[2];
    v[0] += v[3], v[3] = rotl(v[3], 21), v[3] ^= v[0];
    v[2] += v[1], v[1] = rotl(v[1], 17), v[1] ^= v[2], v[2] = rotl(v[2], 32);
  };
  // The word goes into v[3] before the rounds and into v[0] after them; both halves are part of
  // the algorithm.
  auto compress = [&](std::uint64_t m) {
    v[3] ^= m;
    for (int i = 0; i < c_rounds; ++i) round();
    v[0] ^= m;
  };
  // Declared outside the loop because the tail needs it: afterwards it marks the first byte that
  // did not fill a whole word.
  std::size_t i = 0;
  for (; i + 8 <= in.size(); i += 8) compress(le(in.data() + i));
  // The last word holds the length modulo 256 in its top byte and the zero to seven remaining
  // bytes below. For 9 bytes, one full word is compressed first, then 9 << 56 with in[8] in the
  // lowest byte. An empty message still compresses this one word.
  std::uint64_t last = static_cast<std::uint64_t>(in.size()) << 56;
  for (std::size_t j = 0; i + j < in.size(); ++j) last |= static_cast<std::uint64_t>(in[i + j]) << (8 * j);
  compress(last);
  v[2] ^= 0xff;
  for (int r = 0; r < d_rounds; ++r) round();
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

TEST(ProjectIds, SipHash13AndFreshIds) {
  std::array<std::uint8_t, 16> key{};
  for (int i = 0; i < 16; ++i) key[i] = static_cast<std::uint8_t>(i);
  // The reference itself, checked on the published SipHash-2-4 vector (key 00..0f, empty message).
  EXPECT_EQ(siphash_reference(2, 4, key, {}), 0x726fdb47dd0e0e31ull);
  std::vector<std::uint8_t> msg;
  // The byte is added after the comparison, so the lengths run from 0 to 19. That covers the empty
  // message, the full words at 8 and 16, and tails of one to seven bytes.
  for (int n = 0; n < 20; ++n) {
    EXPECT_EQ(siphash13(key, msg), siphash_reference(1, 3, key, msg)) << n;
    msg.push_back(static_cast<std::uint8_t>(n));
  }

  const std::regex hex16("[0-9a-f]{16}");
  // insert() reports false in second when the id is already there, so the first repeat fails with
  // the id in the message.
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {  // many within one millisecond
    const std::string id = new_id();
    EXPECT_TRUE(std::regex_match(id, hex16)) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
  // Another thread draws its own key.
  std::string other;
  // Joined at once, so the string captured by reference is complete before it is read below.
  std::thread([&] { other = new_id(); }).join();
  EXPECT_TRUE(std::regex_match(other, hex16));
  EXPECT_FALSE(seen.count(other));
}

TEST(ProjectFiles, ListDirFilesSortedWithoutLinksOrTemporaries) {
  TempDir dir;
  const fs::path root = dir / "p";
  write_text(root / "a.wav", "a");
  write_text(root / "take.tmp", "t");
  write_text(root / "take.TMP", "T");
  write_text(root / "sub" / "b.wav", "b");
  write_text(root / "sub" / "c.wav.tmp", "c");
  write_text(root / "Zed.wav", "z");
  write_text(root / "sub-x.wav", "s");  // '-' sorts before '/', but components compare whole
  // Neither kind of link may be followed: through the linked folder, b.wav would turn up a second
  // time under another path.
  fs::create_symlink(root / "a.wav", root / "link.wav");
  fs::create_directory_symlink(root / "sub", root / "linked-dir");
  std::vector<std::string> got;
  for (const auto& f : list_dir_files(root)) {
    got.push_back(f.relative.native());
    EXPECT_EQ(f.full, root / f.relative);
  }
  // The order is by bytes, so the capital Z comes before a. The temporary suffix is matched with
  // its case, which is why take.TMP stays while take.tmp is left out.
  EXPECT_EQ(got, (std::vector<std::string>{"Zed.wav", "a.wav", "sub/b.wav", "sub-x.wav", "take.TMP"}));
  // The same relative paths under a root written with a trailing slash.
  EXPECT_EQ(list_dir_files(root.native() + "/").front().relative, fs::path("Zed.wav"));
  // A missing folder gives an empty list, so callers need no check beforehand.
  EXPECT_TRUE(list_dir_files(dir / "missing").empty());
}

TEST(ProjectFiles, AtomicWriteFailureLeavesTheTargetAlone) {
  TempDir dir;
  // A target that is a folder with something in it: the rename cannot replace it.
  write_text(dir / "project.json" / "keep.txt", "kept");
  const auto r = file_write_atomic(dir / "project.json", std::string_view("{}"), kTempSuffix);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "io.error");
  EXPECT_FALSE(r.error().params.at("detail").empty());
  EXPECT_EQ(read_text(dir / "project.json" / "keep.txt"), "kept");
  // Also proves that the failed write cleaned up: a temporary left beside the target would show up
  // as a second name.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path().filename(), "project.json");
  // A stale temporary beside a file does not stop the next write.
  write_text(dir / "autosave.json.tmp", "stale");
  ASSERT_TRUE(file_write_atomic(dir / "autosave.json", std::string_view("{\"a\":1}"), kTempSuffix).ok());
  EXPECT_EQ(read_text(dir / "autosave.json"), "{\"a\":1}");
}

TEST(ProjectFiles, RemoveFileIfExists) {
  TempDir dir;
  write_text(dir / "x", "x");
  EXPECT_TRUE(remove_file_if_exists(dir / "x").ok());
  EXPECT_FALSE(fs::exists(dir / "x"));
  // A file that is already gone counts as removed, so the call can be repeated without harm.
  EXPECT_TRUE(remove_file_if_exists(dir / "x").ok());
  fs::create_directory(dir / "d");
  // The folder is empty, and std::filesystem::remove would delete it. This function has to refuse
  // anything of that kind.
  EXPECT_EQ(remove_file_if_exists(dir / "d").error().code, "io.error");
}

TEST(ProjectFiles, ReadingDocumentFiles) {
  TempDir dir;
  const fs::path folder = dir / "Demo.zorvane";
  // The folder itself does not exist either, yet the error names the document expected in it.
  auto missing = project_read_in_dir(folder);
  EXPECT_EQ(missing.error(), apperror_add_param_str(app_error_new("project.notFound"), "path",
                                                    (folder / "project.json").native()));

  write_text(folder / "project.json", "{");
  auto broken = project_read_in_dir(folder);
  ASSERT_EQ(broken.error().code, "project.invalid");
  // The pattern is anchored at the end: the detail may begin with any text but must close with the
  // position of the fault.
  EXPECT_TRUE(std::regex_search(broken.error().params.at("detail"), std::regex(" at line \\d+ column \\d+$")))
      << broken.error().params.at("detail");

  Document doc;
  doc.id = "00000000000000aa";
  doc.name = "Demo";
  doc.createdAt = 42;
  doc.origin = "loops:7";
  write_text(folder / "project.json", document_serialize_pretty(doc));
  EXPECT_EQ(project_read_in_dir(folder).value(), doc);
  EXPECT_EQ(project_read_json_b(folder)->second, doc);
  // Gives the folder with the creation time, and only when the whole origin matches, case
  // included. A longer origin that merely starts the same must fail.
  EXPECT_EQ(project_read_json_a(folder, "loops:7"), (std::pair{folder, std::int64_t{42}}));
  EXPECT_FALSE(project_read_json_a(folder, "loops:70"));
  EXPECT_FALSE(project_read_json_a(folder, "Loops:7"));

  doc.name = " Demo";  // stored, but no longer valid
  write_text(folder / "project.json", document_serialize_pretty(doc));
  EXPECT_EQ(project_read_in_dir(folder).error(), app_error_new("project.invalid", "name"));
  // These two readers answer with no value for an invalid document and for a missing folder alike;
  // only project_read_in_dir tells the reason.
  EXPECT_FALSE(project_read_json_b(folder));
  EXPECT_FALSE(project_read_json_a(folder, "loops:7"));
  EXPECT_FALSE(project_read_json_b(dir / "nothing"));
}

// A document whose text would pass the reading cap is never written: it could not be opened again.
TEST(ProjectFiles, ADocumentTooLargeToReadBackIsNotWritten) {
  TempDir dir;
  const fs::path file = dir / "project.json";
  Document doc;
  doc.id = "00000000000000aa";
  doc.name = "Demo";
  ASSERT_TRUE(project_write_document_file(file, doc).ok());
  const std::string before = read_text(file);
  // The origin alone is as long as the cap, so the quotes, keys and other fields around it push
  // the text past it.
  doc.origin = std::string(kDocumentMaxBytes, 'o');
  EXPECT_EQ(project_write_document_file(file, doc).error(),
            app_error_new("project.invalid", "fichier de plus de 16 Mo"));
  // The refusal has to come before the target is touched, so the document written first is still
  // there unchanged.
  EXPECT_EQ(read_text(file), before);
}

}  // namespace
}  // namespace zv
