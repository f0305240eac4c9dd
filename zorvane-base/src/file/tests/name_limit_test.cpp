#include "zorvane-base/src/file/name_limit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Names are counted in bytes: 255 plain letters fit, 128 "é" (256 bytes) do not, and the file system
// itself refuses exactly the names the check calls too long.
TEST(NameLimit, ANameFitsByItsBytesAsTheFileSystemCountsThem) {
  testing::TempDir dir;
  ASSERT_EQ(name_limit(dir.path()), 255u);
  const struct {
    const char* what;
    std::string name;
    std::optional<std::size_t> too_long;
  } cases[] = {
      {"255 plain letters", repeat("a", 251) + ".wav", std::nullopt},
      {"127 accented letters and a plain one", repeat("é", 127) + "a", std::nullopt},
      {"128 accented letters", repeat("é", 128), 256u},
      {"238 characters, 23 of them accented", repeat("é", 23) + repeat("a", 211) + ".wav", 261u},
      {"64 four-byte symbols", repeat("\xF0\x9F\x8E\xB8", 64), 256u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = dir / c.name;
    EXPECT_EQ(name_too_long(target), c.too_long);
    std::ofstream created(target);
    EXPECT_EQ(created.good(), !c.too_long.has_value());
  }
}

TEST(NameLimit, OnlyTheLastComponentCountsAndAPathOfNoEntryFits) {
  testing::TempDir dir;
  // A missing folder cannot be asked: the limit of every Linux file system stands for it.
  EXPECT_EQ(name_limit(dir / "absent"), 255u);
  EXPECT_EQ(name_too_long(dir / "absent" / repeat("a", 256)), 256u);
  EXPECT_EQ(name_too_long(dir / repeat("a", 300) / "court.wav"), std::nullopt);
  for (const fs::path p : {fs::path(), fs::path("/"), dir / ".", dir / "..", dir.path() / ""})
    EXPECT_EQ(name_too_long(p), std::nullopt) << p;
}

}  // namespace
}  // namespace zv
