// The checks and the write of a save the page asks for.
#include "app/src/file_save/file_save.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace zv {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a save that wrote nothing fails the
// content comparison instead of throwing.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileSave, ExtensionOfTheLastComponent) {
  // The table keeps no extension (nullopt: a dotfile, a dot in a folder name, invalid UTF-8) apart
  // from an empty one (a trailing dot).
  const struct {
    const char* path;
    std::optional<std::string> ext;
  } cases[] = {
      {"/a/b.txt", "txt"},
      {"/a/B.SRT", "srt"},
      {"/a.d/b", std::nullopt},
      {"/a/.txt", std::nullopt},
      {"/a/..", std::nullopt},
      {"/a/b.", ""},
      {"/a/b.tar.MiD", "mid"},
      {"b.lrc", "lrc"},
      {"/a/b.\xff", std::nullopt},
      {"/a/b.\xc3\x89T\xc3\x89", "\xc3\x89t\xc3\x89"},  // only ASCII letters are lowered
  };
  for (const auto& c : cases) EXPECT_EQ(save_path_extension(c.path), c.ext) << c.path;
}

TEST(FileSave, RefusedDestinationsWriteNothing) {
  // mkdtemp overwrites the X's in place, so the template must be a writable array.
  char tmpl[] = "/tmp/zv-save-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const std::vector<std::uint8_t> midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  const std::vector<std::uint8_t> not_midi = {'R', 'I', 'F', 'F'};
  // The five saves run while this table is initialised, before the loop looks at any result.
  const struct {
    const char* name;
    AppResult<void> result;
    const char* code;
  } cases[] = {
      {"text, relative", file_save_text("paroles.txt", "la"), "export.invalidTextFile"},
      {"text, other kind", file_save_text(dir / "paroles.sh", "la"), "export.invalidTextFile"},
      {"midi, text kind", file_save_midi(dir / "notes.txt", midi), "export.invalidMidiFile"},
      {"midi, no header", file_save_midi(dir / "notes.mid", not_midi), "export.invalidMidiFile"},
      {"text, no folder", file_save_text(dir / "absent" / "paroles.txt", "la"), "export.writeFailed"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.ok()) << c.name;
    EXPECT_EQ(c.result.error().code, c.code) << c.name;
  }
  // One look covers all five refusals, so it must come before the successful saves below, which
  // fill the folder.
  EXPECT_TRUE(fs::is_empty(dir));

  // An upper-case extension is accepted too, and the name keeps its case on disk.
  ASSERT_TRUE(file_save_text(dir / "Paroles.LRC", "[00:01.00]la").ok());
  EXPECT_EQ(read(dir / "Paroles.LRC"), "[00:01.00]la");
  ASSERT_TRUE(file_save_midi(dir / "notes.midi", midi).ok());
  EXPECT_EQ(read(dir / "notes.midi").size(), midi.size());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zv
