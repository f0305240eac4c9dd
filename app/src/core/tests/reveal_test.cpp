// The file-manager reveal: the argument vectors it builds from awkward file names, and the real launch
// over stand-in gdbus and xdg-open programs on PATH (a failing D-Bus call falls back to the folder, a
// missing gdbus too, neither gives io.error), with nothing of the children reaching standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/src/core/reveal.h"
#include "testing/temp_dir.h"
#include "zorvane/test_hooks.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits (at most 10 s) for a file to appear.
bool wait_file(const fs::path& p) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A stand-in program: prints to both streams, records its arguments one per line, exits with `code`.
void fake_program(const fs::path& dir, const std::string& name, int code) {
  const fs::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\necho noise\necho noise >&2\nprintf '%s\\n' \"$@\" > '"
                   << (dir / name).string() << ".tmp'\n/bin/mv '" << (dir / name).string() << ".tmp' '"
                   << (dir / name).string() << ".args'\nexit " << code << "\n";
  fs::permissions(p, fs::perms::owner_all);
}

// Standard output replaced by a pipe for the life of the object; what reached it can be read after.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    ::dup2(fds_[1], 1);
  }
  ~StdoutCapture() {
    ::dup2(saved_, 1);
    ::close(saved_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  std::string read() {
    char buf[256];
    const ssize_t n = ::read(fds_[0], buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  int saved_ = -1;
  int fds_[2] = {-1, -1};
};

TEST(Reveal, NamesTravelPercentEncoded) {
  const fs::path file = "/tmp/x y/a b,'c\"\xC3\xA9%\\]$(id).wav";
  EXPECT_EQ(file_uri(file), "file:///tmp/x%20y/a%20b%2C%27c%22%C3%A9%25%5C%5D%24%28id%29.wav");
  const auto show = reveal_show_items_argv(file);
  ASSERT_EQ(show.size(), 13u);
  EXPECT_EQ(show[0], "gdbus");
  EXPECT_EQ(show[10], "org.freedesktop.FileManager1.ShowItems");
  EXPECT_EQ(show[11], "['" + file_uri(file) + "']");
  EXPECT_EQ(reveal_open_folder_argv(file), (std::vector<std::string>{"xdg-open", "/tmp/x y"}));
  // A relative name is made absolute first: never read as an option by either program.
  EXPECT_EQ(reveal_open_folder_argv("-rf/x.wav")[1], (fs::current_path() / "-rf").string());
}

TEST(Reveal, StartsTheFileManagerOrFallsBackToTheFolder) {
  const char* old_path = std::getenv("PATH");
  const std::string saved_path = old_path ? old_path : "";
  ::unsetenv("ZORVANE_TEST_REVEAL_LOG");
  struct Case {
    const char* what;
    int gdbus;    // its exit code; -1: no such program
    int xdg;      // the same for xdg-open
    bool folder;  // xdg-open is expected to open the folder
  };
  const Case cases[] = {
      {"the D-Bus call succeeds", 0, 0, false},
      {"no file manager on the bus", 1, 0, true},
      {"no gdbus", -1, 0, true},
  };
  for (const auto& c : cases) {
    TempDir bin;
    if (c.gdbus >= 0) fake_program(bin.path(), "gdbus", c.gdbus);
    if (c.xdg >= 0) fake_program(bin.path(), "xdg-open", c.xdg);
    ::setenv("PATH", bin.path().c_str(), 1);
    const fs::path file = bin.path() / "sortie" / "kick (2).wav";
    std::string leaked;
    {
      StdoutCapture out;
      ASSERT_TRUE(reveal_in_file_manager(file).ok()) << c.what;
      const fs::path last = bin.path() / (c.folder ? "xdg-open.args" : "gdbus.args");
      ASSERT_TRUE(wait_file(last)) << c.what;
      // Its echo came before the record it waited on.
      leaked = out.read();
    }
    EXPECT_EQ(leaked, "") << c.what;
    if (c.gdbus >= 0) {
      ASSERT_TRUE(wait_file(bin.path() / "gdbus.args"));
      EXPECT_NE(slurp(bin.path() / "gdbus.args").find("\n['" + file_uri(file) + "']\n''\n"),
                std::string::npos)
          << c.what;
    }
    if (c.folder) {
      EXPECT_EQ(slurp(bin.path() / "xdg-open.args"), (bin.path() / "sortie").string() + "\n") << c.what;
    }
  }

  TempDir empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  const auto none = reveal_in_file_manager(empty.path() / "a.wav");
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, "io.error");
  EXPECT_FALSE(none.error().params.at("detail").empty());
}

#ifdef ZORVANE_TEST_HOOKS
TEST(Reveal, TestBuildsCanLogInsteadOfStarting) {
  TempDir dir;
  const fs::path log = dir.path() / "reveal.log";
  ::setenv("ZORVANE_TEST_REVEAL_LOG", log.c_str(), 1);
  ASSERT_TRUE(reveal_in_file_manager("/x/a b.wav").ok());
  ASSERT_TRUE(reveal_in_file_manager("/x/c.wav").ok());
  ::unsetenv("ZORVANE_TEST_REVEAL_LOG");
  EXPECT_EQ(slurp(log), "/x/a b.wav\n/x/c.wav\n");
}
#endif

}  // namespace
}  // namespace zv
