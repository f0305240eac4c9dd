// The package format's readers: a file read for packing, and the reader that counts and hashes what an
// extraction delivers (the FIPS 180-4 values in lower case).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>

#include "testing/temp_dir.h"
#include "tools/zmod/src/hashing.h"

namespace zv::zmod {
namespace {

// Delivers `data` in pieces of at most `piece` bytes, then fails once `fail_after` bytes are out.
class PieceReader final : public Reader {
 public:
  PieceReader(std::string data, std::size_t piece, std::size_t fail_after = SIZE_MAX)
      : data_(std::move(data)), piece_(piece), fail_after_(fail_after) {}
  zv::Result<std::size_t, IoError> read(std::span<std::uint8_t> out) override {
    if (at_ >= fail_after_) return zv::Err{IoError::from_errno(EIO)};
    const std::size_t n = std::min({out.size(), piece_, data_.size() - at_});
    std::copy_n(data_.data() + at_, n, out.data());
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t fail_after_;
  std::size_t at_ = 0;
};

constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A file packed into a package is read to its end; a FIFO put in its place is refused at once, never
// waited on for a writer that does not come.
TEST(FileReader, ReadsARegularFileAndRefusesAFifoAtOnce) {
  zv::testing::TempDir dir;
  const std::filesystem::path file = dir / "script.js";
  std::ofstream(file, std::ios::binary) << std::string(100000, 'a');
  auto reader = FileReader::open(file);
  ASSERT_TRUE(reader.ok());
  std::string read;
  std::uint8_t buf[4096];
  while (true) {
    auto n = reader.value()->read(buf);
    ASSERT_TRUE(n.ok());
    if (n.value() == 0) break;
    read.append(reinterpret_cast<const char*>(buf), n.value());
  }
  EXPECT_EQ(read, std::string(100000, 'a'));

  const std::filesystem::path fifo = dir / "fifo.js";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] { return FileReader::open(fifo).ok(); });
  const bool answered = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!answered) {
    // Let the blocked open go, so that the test ends with its failure.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  ASSERT_TRUE(answered) << "the open waited on the FIFO";
  EXPECT_FALSE(opened.get());

  auto missing = FileReader::open(dir / "none.js");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
}

TEST(Sha256, HashingReaderStopsAtItsLimit) {
  PieceReader inner("abcdef", 4);
  HashingReader h(inner, 3);
  std::uint8_t buf[16];
  std::size_t total = 0;
  while (true) {
    auto n = h.read(buf);
    ASSERT_TRUE(n.ok());
    if (n.value() == 0) break;
    total += n.value();
  }
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(h.count(), 3u);
  EXPECT_TRUE(h.limit_reached());
  EXPECT_EQ(h.hex_digest(), kAbc);
}

}  // namespace
}  // namespace zv::zmod
