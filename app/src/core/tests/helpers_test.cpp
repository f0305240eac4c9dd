/*
 * Exercises child_line_read over real descriptors, then the clock conversions. read_all_lines
 * pairs a writer thread with a reading loop on one pipe: the writer sends the bytes and closes its
 * end, which lets the loop reach the end of the stream, and a failed read is kept as "<error>" in
 * its place among the lines. The clock tests mainly feed in fixed offsets from the epoch.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <thread>

#include "app/src/core/child_line.h"
#include "app/src/core/clock.h"

namespace zv {
namespace {

// Writes the bytes into a real pipe from another thread (in two pieces, so lines straddle reads).
std::vector<std::string> read_all_lines(std::string_view bytes, std::optional<IoError>* error = nullptr) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::string data(bytes);
  std::thread writer([fd = fds[1], data] {
    // For "a\r\nb\nlast", 9 bytes, half is 4: "a\r\nb" goes first and "\nlast" second, which parts
    // the second line from its ending.
    const std::size_t half = data.size() / 2;
    EXPECT_EQ(::write(fd, data.data(), half), static_cast<ssize_t>(half));
    EXPECT_EQ(::write(fd, data.data() + half, data.size() - half), static_cast<ssize_t>(data.size() - half));
    ::close(fd);
  });
  FdLineReader reader(fds[0], true);
  std::vector<std::string> lines;
  for (;;) {
    auto r = child_line_read(reader);
    if (!r.ok()) {
      if (error) *error = r.error();
      lines.push_back("<error>");
      // Going on works only because a bad line is consumed; an error that stayed would keep this
      // loop running for ever.
      continue;
    }
    if (!r.value()) break;
    lines.push_back(*r.value());
  }
  writer.join();
  return lines;
}

TEST(ChildLineRead, LineEndingsOverAPipe) {
  struct Case {
    std::string in;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\nlast", {"a", "b", "last"}}, {"\n", {""}}, {"\n\n", {"", ""}}, {"x\r\r\n", {"x\r"}},
      {"keep\rmid\n", {"keep\rmid"}},       {"", {}},     {"é ü\n", {"é ü"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all_lines(c.in), c.lines) << c.in;
}

TEST(ChildLineRead, InvalidUtf8ConsumesTheLine) {
  std::optional<IoError> err;
  EXPECT_EQ(read_all_lines("ok\nbad\xff byte\nnext\n", &err),
            (std::vector<std::string>{"ok", "<error>", "next"}));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, IoErrorKind::InvalidData);
  EXPECT_EQ(err->text(), "stream did not contain valid UTF-8");
}

TEST(ChildLineRead, LongLineAcrossBufferRefills) {
  // With the ending and "end" this makes 20004 bytes, so the writer's split at 10002 falls inside
  // the long line.
  const std::string big(20000, 'z');
  EXPECT_EQ(read_all_lines(big + "\nend"), (std::vector<std::string>{big, "end"}));
}

TEST(ChildLineRead, ReadErrorIsReported) {
  FdLineReader reader(-1);
  auto r = child_line_read(reader);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().os_code, EBADF);
}

TEST(Clock, UnixMillisecondsTruncateAndClampBeforeEpoch) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  // 5 s and 1.999999 ms: the fraction is dropped, not rounded up to 5002.
  EXPECT_EQ(unix_ms_at(epoch + seconds(5) + nanoseconds(1999999)), 5001);
  EXPECT_EQ(unix_ms_at(epoch - hours(24 * 200)), 0);
  EXPECT_EQ(unix_ms_at(epoch - nanoseconds(1)), 0);
  const auto now = now_unix_ms();
  EXPECT_GT(now, 1600000000000);  // after 2020
  const auto direct = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(now, direct);
}

TEST(Clock, SystemTimeBeforeEpochIsNoTime) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_FALSE(system_time_to_unix(epoch - seconds(1)).has_value());
  EXPECT_EQ(system_time_to_unix(epoch), (UnixTime{0, 0}));
  auto t = system_time_to_unix(epoch + seconds(1700000000) + nanoseconds(123456789));
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (UnixTime{1700000000, 123456789}));
  EXPECT_EQ(t->millis(), 1700000000123);
  // File times count from an epoch of their own, so from_sys is needed to express a Unix time in
  // them.
  const auto ft = std::filesystem::file_time_type::clock::from_sys(epoch + seconds(42) + milliseconds(7));
  EXPECT_EQ(system_time_to_unix(ft), (UnixTime{42, 7000000}));
  const auto old = std::filesystem::file_time_type::clock::from_sys(epoch - seconds(42));
  EXPECT_FALSE(system_time_to_unix(old).has_value());
}

}  // namespace
}  // namespace zv
