/*
 * Runs the shell's services against the real system: folder lookup from environment variables, the
 * single-instance handover, and the task runtime's threads. The folder and instance tests point
 * the process environment at a fresh temporary directory through scope guards, so the user's own
 * folders stay out of the results. Handlers and tasks report back through a mutex and condition
 * variable with a time limit, so a lost message fails the test instead of hanging it.
 */
#include <pthread.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/src/shell/folders.h"
#include "app/src/shell/single_instance.h"
#include "app/src/shell/task_runtime.h"

namespace zv::shell {
namespace {
namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/zv-shell-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a string literal.
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// Sets or unsets one variable for a scope, then puts the earlier state back. The optional keeps
// "was unset" apart from "was empty". The environment belongs to the whole process, so two guards
// on one variable must end in reverse order.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(const char* n, const std::optional<std::string>& v) : name(n) {
    if (const char* o = std::getenv(n)) old = o;
    if (v)
      ::setenv(n, v->c_str(), 1);
    else
      ::unsetenv(n);
  }
  ~EnvGuard() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

TEST(Folders, FollowXdgAndUserDirs) {
  TempDir t;
  EnvGuard home("HOME", t.path.string());
  EnvGuard data("XDG_DATA_HOME", std::nullopt);
  EnvGuard cache("XDG_CACHE_HOME", (t.path / "c").string());
  EnvGuard cfg("XDG_CONFIG_HOME", (t.path / "cfg").string());
  EXPECT_EQ(*app_data_dir("id"), t.path / ".local/share/id");
  EXPECT_EQ(*app_cache_dir("id"), t.path / "c/id");
  EXPECT_EQ(*documents_dir(), t.path / "Documents");
  fs::create_directories(t.path / "cfg");
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the next lookup.
  std::ofstream(t.path / "cfg/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                               << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                               << "XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"\n";
  EXPECT_EQ(*documents_dir(), t.path / "Mes documents");
  std::ofstream(t.path / "cfg/user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
  // With two entries for the same folder the last one wins, and an absolute path is taken without
  // $HOME.
  EXPECT_EQ(*documents_dir(), fs::path("/srv/docs"));
  std::ofstream(t.path / "cfg/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=relative\n";
  // A relative entry is ignored and the lookup falls back to Documents under HOME.
  EXPECT_EQ(*documents_dir(), t.path / "Documents");
}

TEST(Folders, UnknownWithoutHome) {
  EnvGuard home("HOME", std::nullopt);
  EnvGuard data("XDG_DATA_HOME", std::nullopt);
  EnvGuard cfg("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_FALSE(app_data_dir("id"));
  EXPECT_FALSE(documents_dir());
}

TEST(SingleInstance, SecondLaunchReachesTheFirst) {
  TempDir t;
  ::chmod(t.path.c_str(), 0700);
  EnvGuard rt("XDG_RUNTIME_DIR", t.path.string());
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  SingleInstance::Role role;
  std::string err;
  auto first = SingleInstance::acquire(
      "zv-test", {"a"},
      [&](std::vector<std::string> args, std::string) {
        std::lock_guard l(mu);
        got = std::move(args);
        cv.notify_all();
      },
      &role, &err);
  ASSERT_EQ(role, SingleInstance::Role::Primary) << err;
  ASSERT_TRUE(first);

  auto second = SingleInstance::acquire("zv-test", {"zorvane", "song.wav"}, nullptr, &role, &err);
  EXPECT_EQ(role, SingleInstance::Role::Secondary);
  EXPECT_FALSE(second);
  // Being second is a normal outcome: no instance comes back, but the error text stays empty.
  EXPECT_TRUE(err.empty()) << err;
  std::unique_lock l(mu);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<std::string>{"zorvane", "song.wav"}));
  // The handler locks this mutex too, so it is let go before the first instance is torn down.
  l.unlock();

  first.reset();  // the guard is released with its owner
  auto again = SingleInstance::acquire("zv-test", {}, nullptr, &role, &err);
  EXPECT_EQ(role, SingleInstance::Role::Primary);
}

TEST(TaskRuntime, BlockingTasksNeverStarveEachOther) {
  // Twenty tasks that each wait until all twenty run: a fixed pool smaller than that would hang.
  TaskRuntime rt(2);
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0, finished = 0;
  for (int i = 0; i < 20; ++i) {
    rt.spawn([&] {
      std::unique_lock l(mu);
      ++arrived;
      cv.notify_all();
      // The twentieth arrival makes the predicate true and wakes the other nineteen.
      cv.wait_for(l, std::chrono::seconds(10), [&] { return arrived == 20; });
      ++finished;
      cv.notify_all();
    });
  }
  rt.spawn([] { throw std::runtime_error("dropped"); });
  std::unique_lock l(mu);
  EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return finished == 20; }));
}

TEST(TaskRuntime, ThreadGetsTheStackItAskedFor) {
  size_t size = 0;
  EXPECT_TRUE(run_on_thread_with_stack(8u << 20, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }));
  // The system may give more stack than was asked for, hence a lower bound and not equality.
  EXPECT_GE(size, size_t{8u << 20});
}

}  // namespace
}  // namespace zv::shell
