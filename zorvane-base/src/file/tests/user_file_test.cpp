#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"
#include "zorvane-base/src/file/user_file.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

using zv::testing::TempDir;

std::string detail(const AppError& e) {
  auto it = e.params.find("detail");
  return it != e.params.end() ? it->second : e.code;
}

// A FIFO without a writer used to block the opening thread for good: every kind of file that is not a
// regular one fails at once, and a regular file (or a link to one) reads as an ordinary descriptor.
TEST(UserFile, OnlyRegularFilesOpenAndNothingBlocks) {
  TempDir dir;
  std::ofstream(dir / "song.wav", std::ios::binary) << std::string(1000, 'a');
  fs::create_symlink(dir / "song.wav", dir / "link.wav");
  ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0644), 0);
  fs::create_directories(dir / "folder.wav");

  struct Case {
    fs::path path;
    std::string error;  // empty: opens
  };
  const std::string nul_path = (dir / "song.wav").string() + std::string(1, '\0') + ".mp3";
  const Case cases[] = {
      {dir / "song.wav", ""},
      {dir / "link.wav", ""},
      {dir / "fifo.wav", "pas un fichier ordinaire"},
      {dir / "folder.wav", "pas un fichier ordinaire"},
      {"/dev/zero", "pas un fichier ordinaire"},
      // Kernel views pass for regular files: one of size 0 that reads on for ever, by any spelling.
      {"/proc/self/pagemap", "pas un fichier ordinaire"},
      {"/proc/self/root/proc/self/status", "pas un fichier ordinaire"},
      {fs::path(nul_path), "nom de fichier contenant un caractère nul"},
      {dir / "missing.wav", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    auto f = user_file_open(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(f.ok()) << c.path << ": " << detail(f.error());
      EXPECT_EQ(f.value().size(), 1000u);
      // Blocking again: a read waits for data as on any file.
      EXPECT_EQ(::fcntl(f.value().fd(), F_GETFL) & O_NONBLOCK, 0);
      EXPECT_NE(::fcntl(f.value().fd(), F_GETFD) & FD_CLOEXEC, 0);
    } else {
      ASSERT_FALSE(f.ok()) << c.path;
      EXPECT_EQ(f.error().code, "io.error") << c.path;
      EXPECT_NE(detail(f.error()).find(c.error), std::string::npos) << c.path << ": " << detail(f.error());
    }
  }
  EXPECT_TRUE(path_has_nul(fs::path(nul_path)));
  EXPECT_FALSE(path_has_nul(dir / "song.wav"));
}

TEST(UserFile, ReadAllKeepsToItsLimit) {
  TempDir dir;
  const std::string bytes(70000, 'b');  // more than one read's buffer
  std::ofstream(dir / "f.bin", std::ios::binary) << bytes;
  for (std::uint64_t limit : {std::uint64_t{69999}, std::uint64_t{70000}, std::uint64_t{1} << 30}) {
    auto f = user_file_open(dir / "f.bin");
    ASSERT_TRUE(f.ok());
    auto r = user_file_read_all(f.value(), limit);
    ASSERT_TRUE(r.ok());
    if (limit < bytes.size()) {
      EXPECT_FALSE(r.value().has_value()) << limit;
    } else {
      ASSERT_TRUE(r.value().has_value()) << limit;
      EXPECT_EQ(std::string(r.value()->begin(), r.value()->end()), bytes);
    }
  }
  // A file that grew past the limit after it was opened is refused too.
  auto f = user_file_open(dir / "f.bin");
  ASSERT_TRUE(f.ok());
  std::ofstream(dir / "f.bin", std::ios::binary | std::ios::app) << "more";
  auto r = user_file_read_all(f.value(), f.value().size());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().has_value());
}

// A small document read whole: refused by its size past the limit (in French, as the user reads it), and
// as it grows past the limit while it is read; a missing file keeps its kind for the callers that tell it.
TEST(UserFile, ReadSmallReadsAtMostItsLimit) {
  TempDir dir;
  std::ofstream(dir / "doc.json", std::ios::binary) << std::string(2048, 'd');
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0644), 0);
  struct Case {
    fs::path path;
    std::uint64_t limit;
    std::string error;  // empty: read whole
    IoErrorKind kind = IoErrorKind::Other;
  };
  const Case cases[] = {
      {dir / "doc.json", 2048, ""},
      {dir / "doc.json", 2047, "fichier de plus de 2047 octets", IoErrorKind::FileTooLarge},
      {dir / "doc.json", 1024, "fichier de plus de 1 Ko", IoErrorKind::FileTooLarge},
      {dir / "fifo.json", 1 << 20, "pas un fichier ordinaire", IoErrorKind::InvalidInput},
      {"/dev/zero", 16 << 20, "pas un fichier ordinaire", IoErrorKind::InvalidInput},
      {dir / "missing.json", 16, "No such file", IoErrorKind::NotFound},
  };
  for (const Case& c : cases) {
    auto r = user_file_read_small(c.path, c.limit);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error().text();
      EXPECT_EQ(r.value(), std::string(2048, 'd'));
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.path << " " << c.limit;
    EXPECT_EQ(r.error().kind, c.kind) << c.path << " " << c.limit;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
  }
  EXPECT_EQ(byte_limit_text(16u << 20), "16 Mo");
}

}  // namespace
}  // namespace zv
