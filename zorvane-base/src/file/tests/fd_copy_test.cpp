/*
 * Runs fd_copy_to_end on real descriptors, positioned with lseek beforehand, and compares what
 * arrives with the header plus the unread part of the source. The source bytes come from a fixed
 * generator, so each run checks the same data. A second test passes a destination that cannot be
 * written and expects an error instead of a count.
 */
#include "zorvane-base/src/file/fd_copy.h"
#include "testing/file_text.h"
#include "testing/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::TempDir;

// Bytes that differ from one position to the next, so that a part copied twice or skipped shows.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (char& c : s) {
    // The product wraps modulo 2^32, which is well defined for unsigned values. The top byte is
    // taken because the low ones cycle quickly: the lowest would repeat every 256 positions and
    // hide a shift of that length.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

enum class Out { File, Append, Pipe };

TEST(FdCopy, CopiesTheRestOfTheSourceAfterWhatTheDestinationHolds) {
  // Sizes around the fallback buffer and the part sent to the disk at a time (8 MiB), sources read in
  // part already, a destination that holds a header, one opened for appending (which the kernel will not
  // copy into) and a pipe (the same).
  struct Case {
    std::size_t size, skip, head;
    Out out;
    CopySync sync;
  };
  const Case cases[] = {
      {0, 0, 0, Out::File, CopySync::ToDisk},
      {5, 0, 68, Out::File, CopySync::None},
      {20000, 7, 68, Out::File, CopySync::ToDisk},
      {(8u << 20) + 3, 0, 68, Out::File, CopySync::ToDisk},
      {(8u << 20) + 3, 1000, 0, Out::File, CopySync::None},
      {20000, 3, 4, Out::Append, CopySync::ToDisk},
      {20000, 0, 0, Out::Pipe, CopySync::None},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, from " << c.skip << ", after " << c.head);
    const std::string data = pattern(c.size);
    const fs::path from = dir.path() / "from", to = dir.path() / "to";
    std::ofstream(from, std::ios::binary) << data;
    // Dropping the first byte shifts the header by one against the source, so the two do not begin
    // alike and a mix-up shows. A head of 0 gives an empty string.
    const std::string head = pattern(c.head + 1).substr(1);
    std::ofstream(to, std::ios::binary | std::ios::trunc) << head;

    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_EQ(::lseek(in, static_cast<off_t>(c.skip), SEEK_SET), static_cast<off_t>(c.skip));
    int out = -1, pipe_fds[2] = {-1, -1};
    if (c.out == Out::Pipe) {
      ASSERT_EQ(::pipe(pipe_fds), 0);
      // Nothing reads the pipe until the copy has returned, so it must hold all 20000 bytes or the
      // copy would block; the 32768 accepted here is enough.
      ASSERT_GE(::fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 16), 1 << 15);
      out = pipe_fds[1];
    } else {
      out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC | (c.out == Out::Append ? O_APPEND : 0));
      ASSERT_GE(out, 0);
      ASSERT_EQ(::lseek(out, 0, SEEK_END), static_cast<off_t>(c.head));
    }

    const auto copied = fd_copy_to_end(in, out, c.sync);
    ASSERT_TRUE(copied.ok()) << copied.error().code;
    EXPECT_EQ(copied.value(), c.size - c.skip);
    // The copy moves the source's own offset: with 20000 bytes and a skip of 7 it returns 19993
    // and leaves the offset at 20000.
    EXPECT_EQ(::lseek(in, 0, SEEK_CUR), static_cast<off_t>(c.size));
    ::close(in);
    ::close(out);
    if (c.out == Out::Pipe) {
      std::string got(c.size, '\0');
      ASSERT_EQ(::read(pipe_fds[0], got.data(), got.size()), static_cast<ssize_t>(c.size - c.skip));
      got.resize(c.size - c.skip);
      EXPECT_TRUE(got == data.substr(c.skip));
      ::close(pipe_fds[0]);
    } else {
      EXPECT_TRUE(file_text(to) == head + data.substr(c.skip));
    }
  }
}

TEST(FdCopy, AFailureIsAnIoError) {
  TempDir dir;
  const fs::path from = dir.path() / "from";
  std::ofstream(from, std::ios::binary) << pattern(100);
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0);
  const int read_only = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  // The source is not empty, so the copy has to attempt a write, which a descriptor opened
  // read-only refuses.
  const auto r = fd_copy_to_end(in, read_only);
  ::close(in);
  ::close(read_only);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "io.error");
}

}  // namespace
}  // namespace zv
