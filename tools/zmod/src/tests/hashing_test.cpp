// SHA-256 of readers: the FIPS 180-4 values in lower case, any chunking, read failures.
#include <gtest/gtest.h>

#include <algorithm>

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

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kMillionA = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Sha256, HashReaderCountsAndHashesWhateverTheChunks) {
  for (std::size_t piece : {1u, 7u, 65536u, 1000000u}) {
    auto r = zmod_hash_reader(std::make_unique<PieceReader>(std::string(1000000, 'a'), piece));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().sha256, kMillionA) << piece;
    EXPECT_EQ(r.value().length, 1000000u);
  }
  auto empty = zmod_hash_reader(std::make_unique<PieceReader>("", 1));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().sha256, kEmpty);
  EXPECT_EQ(empty.value().length, 0u);

  auto failed = zmod_hash_reader(std::make_unique<PieceReader>(std::string(100, 'a'), 10, 50));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), Error(Code::Io, "Input/output error (os error 5)"));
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
