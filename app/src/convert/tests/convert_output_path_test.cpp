// Output names of a batch: the source's stem with the codec's extension, numbered past anything that
// already holds the name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "app/src/convert/batch_job.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

TEST(ConvertOutputPath, TakesTheFirstFreeNumberedName) {
  char tmpl[] = "/tmp/zv-convert-names-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  std::ofstream(dir / "a.mp3") << "x";
  std::ofstream(dir / "a (2).mp3") << "x";
  fs::create_symlink(dir / "nowhere", dir / "b.mp3");  // a dangling link still holds its name
  fs::create_directories(dir / "c.mp3");
  struct Case {
    fs::path source;
    const char* ext;
    fs::path want;
  } cases[] = {
      {"/music/a.flac", "mp3", dir / "a (3).mp3"},
      {"/music/a.flac", "ogg", dir / "a.ogg"},
      {"/music/b.wav", "mp3", dir / "b (2).mp3"},
      {"/music/c.wav", "mp3", dir / "c (2).mp3"},
      {"/music/song.tar.wav", "m4a", dir / "song.tar.m4a"},
      {"/music/.hidden", "wav", dir / ".hidden.wav"},
      {"/music/sans extension", "aiff", dir / "sans extension.aiff"},
      {"/", "flac", dir / "audio.flac"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert_output_path(dir, c.source, c.ext), c.want) << c.source;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zv
