#include "tools/zmod/src/hashing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace zv::zmod {

zv::Result<std::unique_ptr<FileReader>, IoError> FileReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return zv::Err{IoError::from_errno(errno)};
  return std::unique_ptr<FileReader>(new FileReader(fd));
}

FileReader::~FileReader() {
  ::close(fd_);
}

zv::Result<std::size_t, IoError> FileReader::read(std::span<std::uint8_t> out) {
  while (true) {
    const ssize_t n = ::read(fd_, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return zv::Err{IoError::from_errno(errno)};
  }
}

Result<HashedLength> zmod_hash_reader(std::unique_ptr<Reader> reader) {
  constexpr std::size_t kChunk = 64 * 1024;
  std::vector<std::uint8_t> buf(kChunk);
  Sha256 sha;
  HashedLength out;
  while (true) {
    auto n = reader->read(buf);
    if (!n.ok()) return zv::Err{zmod_error_from_io(n.error())};
    if (n.value() == 0) break;
    sha.update(std::span<const std::uint8_t>(buf.data(), n.value()));
    out.length += n.value();
  }
  out.sha256 = sha.hex_digest();
  return out;
}

zv::Result<std::size_t, IoError> HashingReader::read(std::span<std::uint8_t> out) {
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
