/*
 * Delivers bytes in order, either from an open file or through a wrapper that limits, counts and
 * hashes them.
 */
#include "tools/zmod/src/hashing.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zv::zmod {

zv::Result<std::unique_ptr<FileReader>, IoError> FileReader::open(const std::filesystem::path& path) {
  auto file = user_file_open_io(path);
  if (!file.ok()) return zv::Err{std::move(file).error()};
  return std::unique_ptr<FileReader>(new FileReader(std::move(file).value()));
}

zv::Result<std::size_t, IoError> FileReader::read(std::span<std::uint8_t> out) {
  while (true) {
    const ssize_t n = ::read(file_.fd(), out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal that interrupts the read causes a retry, not an error.
    if (errno != EINTR) return zv::Err{IoError::from_errno(errno)};
  }
}

zv::Result<std::size_t, IoError> HashingReader::read(std::span<std::uint8_t> out) {
  // Installation sets the limit to the listed size plus one: for 10 bytes, a longer member stops
  // at 11 and the count no longer matches.
  if (left_ == 0 || out.empty()) return std::size_t{0};
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
  auto n = inner_.read(out.first(want));
  if (!n.ok()) return n;
  sha_.update(out.first(n.value()));
  count_ += n.value();
  left_ -= n.value();
  return n;
}

}  // namespace zv::zmod
