#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/src/project/project_lock.h"
#include "app/src/project/tests/project_test_files.h"
#include "testing/temp_dir.h"

namespace zv {
namespace {

using testing::read_text;

namespace fs = std::filesystem;
using testing::TempDir;

AppError already_open(const fs::path& folder) {
  return apperror_add_param_str(app_error_new("project.alreadyOpen"), "path", folder.native());
}

// One byte through a pipe: a rendezvous between the two processes.
void send(int fd) {
  const char c = 1;
  ASSERT_EQ(::write(fd, &c, 1), 1);
}
bool receive(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1;
}

TEST(ProjectLock, HeldPerHandleWithinOneProcess) {
  TempDir dir;
  auto first = project_lock_acquire(dir.path());
  ASSERT_TRUE(first.ok()) << apperror_display(first.error());
  EXPECT_EQ(read_text(dir / ".lock"), std::to_string(::getpid()));
  // A second handle in the same process is refused: the lock belongs to the open file, not the process.
  EXPECT_EQ(project_lock_acquire(dir.path()).error(), already_open(dir.path()));
  // Moving hands the lock over without releasing it.
  ProjectLock moved = std::move(first.value());
  EXPECT_FALSE(first->held());
  EXPECT_TRUE(fs::exists(dir / ".lock"));
  EXPECT_FALSE(project_lock_acquire(dir.path()).ok());
  moved.release();
  EXPECT_FALSE(fs::exists(dir / ".lock"));
  moved.release();  // twice is harmless
  auto again = project_lock_acquire(dir.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(project_lock_acquire(dir / "missing").error().code, "io.error");
}

TEST(ProjectLock, SecondProcessIsRefusedWhileTheFirstHoldsIt) {
  TempDir dir;
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child holds the lock until the parent has looked.
    auto lock = project_lock_acquire(dir.path());
    const char ok = lock.ok() ? 1 : 0;
    (void)!::write(to_parent[1], &ok, 1);
    char c;
    (void)!::read(to_child[0], &c, 1);
    if (lock.ok()) lock->release();
    (void)!::write(to_parent[1], &ok, 1);
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(to_parent[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(read_text(dir / ".lock"), std::to_string(child));
  EXPECT_EQ(project_lock_acquire(dir.path()).error(), already_open(dir.path()));
  send(to_child[1]);
  ASSERT_TRUE(receive(to_parent[0]));
  EXPECT_FALSE(fs::exists(dir / ".lock"));
  EXPECT_TRUE(project_lock_acquire(dir.path()).ok());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Two processes take and drop the lock as fast as they can; a shared counter of holders must never
// exceed one. With the release in the wrong order (close, then delete) the one that locked the old
// file and the one that created the new file both hold "the" lock.
TEST(ProjectLock, NeverTwoHoldersUnderContention) {
  TempDir dir;
  struct Shared {
    std::atomic<int> holders;
    std::atomic<int> overlaps;
    std::atomic<int> acquired[2];
  };
  void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* shared = new (mem) Shared{};
  constexpr int kRounds = 1000;

  auto hammer = [&](int who) {
    int other_errors = 0;
    while (shared->acquired[who].load() < kRounds) {
      auto lock = project_lock_acquire(dir.path());
      if (!lock.ok()) {
        if (lock.error().code != "project.alreadyOpen") ++other_errors;
        continue;
      }
      if (shared->holders.fetch_add(1) != 0) shared->overlaps.fetch_add(1);
      shared->acquired[who].fetch_add(1);
      std::this_thread::yield();  // hold it a moment, as an open project would
      shared->holders.fetch_sub(1);
      lock->release();
    }
    return other_errors;
  };

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(hammer(1) == 0 ? 0 : 1);
  const int parent_errors = hammer(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw errors other than alreadyOpen";
  EXPECT_EQ(parent_errors, 0);
  EXPECT_EQ(shared->overlaps.load(), 0);
  EXPECT_EQ(shared->acquired[0].load(), kRounds);
  EXPECT_EQ(shared->acquired[1].load(), kRounds);
  EXPECT_FALSE(fs::exists(dir / ".lock"));
  ::munmap(mem, sizeof(Shared));
}

}  // namespace
}  // namespace zv
