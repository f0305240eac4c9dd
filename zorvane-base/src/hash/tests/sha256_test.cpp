// SHA-256 of bytes, incrementally and of files: the FIPS 180-4 values in lower case, the file's
// checkpoint before each block.
#include "zorvane-base/src/hash/sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "testing/temp_dir.h"
#include "zorvane-base/src/file/user_file.h"

namespace zv {
namespace {

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kMillionA = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Sha256, StandardValues) {
  EXPECT_EQ(sha256_hex(std::string_view()), kEmpty);
  EXPECT_EQ(sha256_hex("abc"), kAbc);
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), kMillionA);
  // In pieces, the same digest.
  Sha256 sha;
  const std::string a(1000, 'a');
  for (int i = 0; i < 1000; ++i)
    sha.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()));
  EXPECT_TRUE(sha.ok());
  EXPECT_EQ(sha.hex_digest(), kMillionA);
}

// Only the form of a digest may name a file.
TEST(Sha256, TextValidOnlyForSixtyFourLowerCaseHexDigits) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {kAbc, true},
      {std::string(64, '0'), true},
      {"", false},
      {std::string(kAbc).substr(1), false},
      {std::string(kAbc) + "0", false},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", false},
      {"../../../../../../../../../../../../../../../../../../../../../x", false},
      {std::string(63, 'a') + "g", false},
      {std::string(63, 'a') + '\0', false},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_text_valid(c.text), c.valid) << c.text;
}

TEST(Sha256, FileInLowerCaseHexStoppingAtTheCheckpoint) {
  testing::TempDir dir;
  auto text_file = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  };
  auto h = sha256_file(text_file("empty", ""), nullptr);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h.value(), kEmpty);
  EXPECT_EQ(sha256_file(text_file("abc", "abc"), nullptr).value(), kAbc);

  // 600 KiB: three blocks, the checkpoint before each read (and the closing one that reads 0 bytes).
  auto big = text_file("big", std::string(600 * 1024, 'x'));
  int calls = 0;
  EXPECT_TRUE(sha256_file(big, [&]() -> AppResult<void> {
                ++calls;
                return Ok{};
              }).ok());
  EXPECT_EQ(calls, 4);
  calls = 0;
  auto stopped = sha256_file(big, [&]() -> AppResult<void> {
    if (++calls == 2) return Err{app_error_new("jobs.cancelled")};
    return Ok{};
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().code, "jobs.cancelled");
  EXPECT_EQ(sha256_file(dir / "nope", nullptr).error().code, "io.error");

  // Over a file already open: the same digest, of the size it had when opened.
  auto opened = user_file_open(big);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(sha256_user_file(opened.value(), nullptr).value(), sha256_hex(std::string(600 * 1024, 'x')));
  EXPECT_EQ(opened.value().size(), 600u * 1024);
}

// Read no further than the size the file had when it was opened: one that grows or shrinks under the
// hash has no digest.
TEST(Sha256, AFileThatChangesWhileReadIsRefused) {
  testing::TempDir dir;
  const auto file = dir / "take.wav";
  struct Case {
    const char* what;
    std::size_t size;
    int change_at;  // the checkpoint call before which the file changes
    std::function<void()> change;
  } cases[] = {
      {"grows after its last block", 300 * 1024, 3,
       [&] { std::ofstream(file, std::ios::binary | std::ios::app) << "more"; }},
      {"grows from empty", 0, 1, [&] { std::ofstream(file, std::ios::binary | std::ios::app) << "x"; }},
      {"ends short", 600 * 1024, 2, [&] { std::filesystem::resize_file(file, 1000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(c.size, 'x');
    int calls = 0;
    auto h = sha256_file(file, [&]() -> AppResult<void> {
      if (++calls == c.change_at) c.change();
      return Ok{};
    });
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error(), app_error_new("io.error", "le fichier a changé pendant sa lecture"));
  }
}

}  // namespace
}  // namespace zv
