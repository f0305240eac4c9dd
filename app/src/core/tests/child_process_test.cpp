// The child-process layer with real programs: what a child receives (arguments, environment, streams,
// descriptors, signals, its own group), the exit poll that leaves it unreaped, and the guard that ends
// the whole group; then the two reader threads over real pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/src/core/child_process.h"
#include "app/src/core/child_readers.h"

namespace zv {
namespace {

using namespace std::chrono_literals;

// Everything the descriptor gives until its end (the caller's end of a child's pipe).
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

ChildProcess start(ChildSpec spec) {
  auto c = ChildProcess::spawn(spec);
  if (!c.ok()) {
    ADD_FAILURE() << spec.program << ": " << c.error().text();
    std::abort();
  }
  return std::move(c).value();
}

ChildSpec sh(const std::string& script) {
  ChildSpec s;
  s.program = "/bin/sh";
  s.args = {"-c", script};
  s.env = {"PATH=/usr/bin:/bin"};
  s.out = ChildStdio::Pipe;
  return s;
}

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return 0;
  return text[close + 2];
}

// Gone, or a zombie waiting for a reaper that is not us (an orphan's).
bool ended(pid_t pid) {
  const char s = proc_state(pid);
  return s == 0 || s == 'Z' || s == 'X';
}

bool eventually_ended(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (ended(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ChildProcess, ArgumentsAndEnvironmentArriveVerbatim) {
  ChildSpec args;
  args.program = "/usr/bin/printf";
  args.args = {"[%s]\n", "two words", "$HOME", "*", "quote\"d", ""};
  args.out = ChildStdio::Pipe;
  ChildProcess a = start(args);
  EXPECT_EQ(read_all(a.take_stdout()), "[two words]\n[$HOME]\n[*]\n[quote\"d]\n[]\n");

  ChildSpec env;
  env.program = "/usr/bin/env";
  env.env = {"ONLY=one", "SECOND=a=b"};
  env.out = ChildStdio::Pipe;
  ChildProcess e = start(env);
  EXPECT_EQ(read_all(e.take_stdout()), "ONLY=one\nSECOND=a=b\n");
  auto status = e.wait_exit_for(10s);
  ASSERT_TRUE(status.ok() && status.value());
  EXPECT_TRUE(status.value()->success());
}

TEST(ChildProcess, RunsInTheGivenFolderOrFailsWhenItIsMissing) {
  char tmpl[] = "/tmp/zv-child-cwd-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  ChildSpec s = sh("pwd");
  s.cwd = tmpl;
  ChildProcess c = start(s);
  EXPECT_EQ(read_all(c.take_stdout()), std::string(tmpl) + "\n");
  s.cwd = std::filesystem::path(tmpl) / "missing";
  auto missing = ChildProcess::spawn(s);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().os_code, ENOENT);
  std::filesystem::remove_all(tmpl);
}

TEST(ChildProcess, StreamsArePipesTheNullDeviceOrInherited) {
  // stdin from the pipe, stderr to the null device, stdout to the pipe: only what came in goes out.
  ChildSpec cat = sh("cat; echo lost >&2");
  cat.in = ChildStdio::Pipe;
  ChildProcess c = start(cat);
  ASSERT_GE(c.stdin_fd(), 0);
  EXPECT_EQ(::write(c.stdin_fd(), "fed\n", 4), 4);
  c.close_stdin();
  EXPECT_EQ(read_all(c.take_stdout()), "fed\n");
  EXPECT_EQ(c.take_stderr(), -1);

  // The null device as input reads as an empty stream at once.
  ChildProcess n = start(sh("cat; echo end"));
  EXPECT_EQ(read_all(n.take_stdout()), "end\n");

  // Inherited: the child writes to this process's own standard output, here redirected into a pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(1);
  ASSERT_EQ(::dup2(fds[1], 1), 1);
  ChildSpec inherit = sh("echo inherited");
  inherit.out = ChildStdio::Inherit;
  ChildProcess i = start(inherit);
  ASSERT_EQ(::dup2(saved, 1), 1);
  ::close(saved);
  ::close(fds[1]);
  ASSERT_TRUE(i.wait_exit_for(10s).value());
  EXPECT_EQ(i.take_stdout(), -1);
  EXPECT_EQ(read_all(fds[0]), "inherited\n");
}

TEST(ChildProcess, KeepsOnlyItsStandardDescriptorsAndDefaultSignals) {
  // A descriptor this process holds without close-on-exec, a blocked signal and an ignored SIGPIPE:
  // none of them may reach the child.
  const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int leaked = ::dup2(opened, 57);  // dup2 leaves the copy without close-on-exec
  ::close(opened);
  ASSERT_EQ(leaked, 57);
  ASSERT_EQ(::fcntl(leaked, F_SETFD, 0), 0);
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);

  ChildProcess c = start(sh("ls /proc/self/fd; grep -E '^Sig(Ign|Blk)' /proc/self/status"));
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);
  ::close(leaked);
  std::istringstream out(read_all(c.take_stdout()));
  std::set<std::string> fds;
  std::string line, sig_lines;
  while (std::getline(out, line)) {
    if (line.starts_with("Sig")) {
      sig_lines += line + "\n";
    } else {
      fds.insert(line);
    }
  }
  // ls's own descriptor on the folder it lists is the one above the three.
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3"}));
  // The C library keeps its two internal signals (32 and 33) to itself; the 31 standard ones are what a
  // program can inherit.
  std::uint64_t blocked = ~0ull, ignored = ~0ull;
  ASSERT_EQ(std::sscanf(sig_lines.c_str(), "SigBlk:\t%lx\nSigIgn:\t%lx", &blocked, &ignored), 2) << sig_lines;
  EXPECT_EQ(blocked, 0u) << sig_lines;
  EXPECT_EQ(ignored & 0x7fffffffu, 0u) << sig_lines;
}

TEST(ChildProcess, LeadsItsOwnGroupAndItsExitIsSeenWithoutReaping) {
  pid_t pid;
  {
    ChildProcess c = start(sh("exit 7"));
    pid = c.pid();
    // Set before the program runs, so already true on return.
    EXPECT_EQ(::getpgid(pid), pid);
    auto status = c.wait_exit_for(10s);
    ASSERT_TRUE(status.ok() && status.value());
    EXPECT_EQ(status.value()->text(), "exit code: 7");
    // Not reaped: asked again it answers the same, and the pid stays reserved as a zombie.
    EXPECT_EQ(c.poll_exit().value()->text(), "exit code: 7");
    EXPECT_EQ(proc_state(pid), 'Z');
  }
  EXPECT_EQ(proc_state(pid), 0);  // reaped by the guard
}

TEST(ChildProcess, WaitTimesOutThenAKillReadsAsSignal9) {
  ChildProcess c = start(sh("exec sleep 30"));
  auto status = c.wait_exit_for(50ms);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status.value());
  c.kill_group();
  status = c.wait_exit_for(10s);
  ASSERT_TRUE(status.ok() && status.value());
  EXPECT_EQ(status.value()->text(), "signal: 9");
}

TEST(ChildProcess, TheGuardEndsTheWholeGroup) {
  // The grandchild outlives its parent (first case) or runs beside it (second): either way it goes
  // with the guard.
  for (const char* script : {"sleep 60 & echo $!", "sleep 60 & echo $!; exec sleep 60"}) {
    pid_t leader, grandchild;
    {
      ChildProcess c = start(sh(script));
      leader = c.pid();
      const int out = c.take_stdout();
      std::string line;
      char ch;
      while (::read(out, &ch, 1) == 1 && ch != '\n') line += ch;
      ::close(out);
      grandchild = std::stoi(line);
      EXPECT_FALSE(ended(grandchild)) << script;
    }
    EXPECT_EQ(proc_state(leader), 0) << script;
    EXPECT_TRUE(eventually_ended(grandchild)) << script;
  }
}

TEST(ChildProcess, StartFailuresAreTheSystemsErrors) {
  char tmpl[] = "/tmp/zv-child-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  std::ofstream(dir / "plain") << "text\n";
  std::ofstream(dir / "garbage") << "\x01\x02 not a program\n";
  std::filesystem::permissions(dir / "plain", std::filesystem::perms(0644));
  std::filesystem::permissions(dir / "garbage", std::filesystem::perms(0755));
  const struct {
    std::filesystem::path program;
    int errno_value;
  } cases[] = {{dir / "missing", ENOENT}, {dir / "plain", EACCES}, {dir, EACCES}, {dir / "garbage", ENOEXEC}};
  for (const auto& c : cases) {
    ChildSpec s;
    s.program = c.program;
    s.out = ChildStdio::Pipe;
    auto r = ChildProcess::spawn(s);
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error().os_code, c.errno_value) << c.program;
  }
  std::filesystem::remove_all(dir);
}

// ---- reader threads ----

// A pipe whose write end the test holds.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read = fds[0];
    write = fds[1];
  }
  void put(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::write(write, bytes.data(), bytes.size());
      ASSERT_GT(n, 0);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  ~Pipe() { close_write(); }
};

std::vector<std::string> drain(ChildLineReceiver& r) {
  std::vector<std::string> lines;
  std::string line;
  for (;;) {
    const auto next = r.next(line, 10s);
    if (next == ChildLineReceiver::Next::Ended) return lines;
    if (next == ChildLineReceiver::Next::Timeout) {
      ADD_FAILURE() << "no end";
      return lines;
    }
    lines.push_back(line);
  }
}

TEST(ChildOutputReader, LinesAreDecodedLossilyAndCutAtTheCap) {
  Pipe p;
  auto started = child_output_reader_thread(p.read);
  ASSERT_TRUE(started.ok());
  ChildLineReceiver r = std::move(started).value();
  std::string line;
  EXPECT_EQ(r.next(line, 20ms), ChildLineReceiver::Next::Timeout);

  const std::string longest(kChildLineCap, 'a');
  std::thread writer([&] {
    p.put("crlf\r\nbad \xff byte\ncut \xe2\x82");
    p.put("\n" + longest + "tail beyond the cap\nafter\n");
    p.put("é" + std::string(kChildLineCap - 3, 'b') + "é\nlast without end");
    p.close_write();
  });
  const auto lines = drain(r);
  writer.join();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "crlf");
  EXPECT_EQ(lines[1], "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(lines[2], "cut \xEF\xBF\xBD");
  EXPECT_EQ(lines[3], longest);
  EXPECT_EQ(lines[4], "after");
  // The cap falls inside the last "é": its first byte alone reads as U+FFFD.
  EXPECT_EQ(lines[5], "é" + std::string(kChildLineCap - 3, 'b') + "\xEF\xBF\xBD");
  EXPECT_EQ(lines[6], "last without end");
}

TEST(ChildOutputReader, DroppingTheReceiverLetsGoOfAPipeHeldOpenElsewhere) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe p;
  {
    auto r = child_output_reader_thread(p.read);
    ASSERT_TRUE(r.ok());
    p.put("unread\n");
  }
  // The thread closes its end, after which a write fails with EPIPE.
  bool broken = false;
  for (int i = 0; i < 1000 && !broken; ++i) {
    broken = ::write(p.write, "x\n", 2) < 0 && errno == EPIPE;
    if (!broken) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(broken);
}

TEST(ChildStderrTail, KeepsTheLastBytesTrimmedAndDecodedLossily) {
  Pipe p;
  auto started = child_stderr_tail_thread(p.read);
  ASSERT_TRUE(started.ok());
  ChildStderrTail tail = std::move(started).value();
  EXPECT_FALSE(tail.wait_for(20ms));
  p.put("  early\n");
  for (int i = 0; i < 1000 && tail.snapshot() != "early"; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(tail.snapshot(), "early");

  // 100,000 bytes whose last 4096 start in the middle of a two-byte character.
  std::string big(100'000 - 4097, 'x');
  big += "\xC3\xA9";
  big += std::string(4096 - 1 - 3, 'y');
  big += "\n \n";
  ASSERT_EQ(big.size(), 100'000u);
  p.put(big);
  p.close_write();
  const auto text = tail.wait_for(10s);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "\xEF\xBF\xBD" + std::string(4096 - 1 - 3, 'y'));
}

}  // namespace
}  // namespace zv
