/*
 * Exercises copy_file_with_progress inside jobs and copy_file_whole on a FIFO. In-memory sources
 * and sinks let a test see the size of each request, act in the middle of a read or make a chosen
 * read fail. The fixture's run hands a body to the job manager and waits for an end state; the
 * bodies write into locals of the test, which are checked only after that wait. The running count
 * is passed by reference, so consecutive copies can share one total.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>

#include "app/src/jobs/tests/job_fixture.h"
#include "app/src/project/file_copy.h"
#include "app/src/store/store.h"

namespace zv {
namespace {

using testing::Events;
using testing::TempDir;

class MemorySource final : public ByteSource {
 public:
  MemorySource(std::vector<std::uint8_t> data, std::function<void(std::size_t)> on_read = nullptr)
      : data_(std::move(data)), on_read_(std::move(on_read)) {}
  // The hook gets the zero-based number of the call, while fail_at_ is compared after the
  // increment and so counts from one. A read returns less than asked near the end and 0 once the
  // data is used up: 600,000 bytes in blocks of 262,144 give 262,144, 262,144, 75,712, then 0.
  AppResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (on_read_) on_read_(reads_);
    ++reads_;
    requested_.push_back(buf.size());
    if (fail_at_ && reads_ == *fail_at_) return Err{apperror_from_errno(EIO)};
    const std::size_t n = std::min(buf.size(), data_.size() - at_);
    std::memcpy(buf.data(), data_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::optional<std::size_t> fail_at_;
  std::vector<std::size_t> requested_;

 private:
  std::vector<std::uint8_t> data_;
  std::function<void(std::size_t)> on_read_;
  std::size_t at_ = 0;
  std::size_t reads_ = 0;
};

class MemorySink final : public ByteSink {
 public:
  AppResult<void> write(std::span<const std::uint8_t> bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return Ok{};
  }
  std::vector<std::uint8_t> data;
};

// The i * 7 term alone repeats every 256 bytes, so all 262,144-byte blocks would look alike. The i
// / 251 term shifts them: byte 0 is 0 but byte 262,144 is 1044 mod 256 = 20, so a repeated block
// shows.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return v;
}

class ProjectCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = open_database(dir_ / "zorvane.db").value();
    // Every clock reading is 200 ms after the last, so no progress report is throttled away.
    auto ticks = std::make_shared<std::atomic<std::int64_t>>(0);
    // Capturing the shared pointer by value keeps the counter alive as long as a copy of the clock
    // exists, and the atomic allows readings from several threads.
    MonoClock clock = [ticks] { return MonoInstant(std::chrono::milliseconds(200 * ++*ticks)); };
    jobs_ = JobManager::start(store_, 2, events_.sink(), nullptr, clock).value();
  }
  void TearDown() override { testing::wait_threads_gone(jobs_); }

  // Runs `body` as a job and waits for it to end in `state`.
  std::int64_t run(JobBody body, JobState state) {
    const auto id = jobs_->enqueue(testing::task_of("project.export", std::move(body), true)).value();
    EXPECT_TRUE(events_.wait_state(id, state));
    return id;
  }

  TempDir dir_;
  StoreHandle store_;
  Events events_;
  JobManagerHandle jobs_;
};

TEST_F(ProjectCopy, CopiesInBlocksAndReportsTheSharedCount) {
  const auto data = pattern(600'000);
  MemorySource first(data);
  MemorySource second(pattern(100'000));
  MemorySink sink;
  std::uint64_t copied = 0;
  const std::int64_t id = run(
      [&](JobHandle& job) -> AppResult<void> {
        const std::uint64_t total = 700'000;
        // Returns at once on an error, so the second copy would not start. Otherwise the second
        // one continues the count from 600,000 to 700,000.
        ZV_TRY(copy_file_with_progress(first, sink, job, copied, total));
        return copy_file_with_progress(second, sink, job, copied, total);
      },
      JobState::Done);
  EXPECT_EQ(copied, 700'000u);
  ASSERT_EQ(sink.data.size(), 700'000u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), sink.data.begin()));
  // Each request is for a full block, even when only 75,712 bytes remain.
  for (auto n : first.requested_) EXPECT_EQ(n, kCopyBlockBytes);
  // Progress follows the running count over both copies: 262144/700000 ... 1.
  std::vector<double> progress;
  for (const auto& v : events_.of(id)) {
    // Leaves out running events without progress, so front() is the report after the first block,
    // about 0.374.
    if (v.state == JobState::Running && v.progress > 0.0) progress.push_back(v.progress);
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_NEAR(progress.front(), 262144.0 / 700000.0, 1e-9);
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(ProjectCopy, CancelAndReadFailuresStopTheCopy) {
  MemorySink sink;
  std::uint64_t copied = 0;
  std::int64_t job_id = 0;  // set by the body before the copy starts
  // The source cancels the job during its second read; the copy stops at the next checkpoint.
  MemorySource source(pattern(2'000'000), [&](std::size_t reads) {
    // Index 1 is the second read. The hook runs before the bytes are handed over, so that read
    // still delivers its block and 2 * 262,144 = 524,288 bytes reach the sink.
    if (reads == 1) {
      EXPECT_TRUE(jobs_->cancel(job_id).ok());
    }
  });
  std::optional<AppError> seen;
  run(
      [&](JobHandle& job) -> AppResult<void> {
        job_id = job.id();
        auto r = copy_file_with_progress(source, sink, job, copied, 2'000'000);
        if (!r.ok()) seen = r.error();
        return r;
      },
      JobState::Cancelled);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->code, "jobs.cancelled");
  EXPECT_EQ(sink.data.size(), 2 * kCopyBlockBytes);  // what was written stays for the owner to clean

  MemorySource failing(pattern(1'000'000));
  failing.fail_at_ = 2;
  MemorySink partial;
  std::uint64_t count = 0;
  std::optional<AppError> failure;
  run(
      [&](JobHandle& job) -> AppResult<void> {
        auto r = copy_file_with_progress(failing, partial, job, count, 1'000'000);
        if (!r.ok()) failure = r.error();
        return r;
      },
      JobState::Failed);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "io.error");
  // Only the block written before the failing second read is counted.
  EXPECT_EQ(count, kCopyBlockBytes);
}

TEST_F(ProjectCopy, FileDescriptorsAtBothEnds) {
  // One full block and a rest of 37,856 bytes, so a partly filled buffer is covered too.
  const auto data = pattern(300'000);
  {
    // The temporary stream closes at the end of the statement, so the data is in the file before
    // it is opened for reading.
    std::ofstream(dir_ / "in.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  const int in = ::open((dir_ / "in.bin").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open((dir_ / "out.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  FdSource source(in);
  FdSink sink(out);
  std::uint64_t copied = 0;
  run([&](JobHandle& job) { return copy_file_with_progress(source, sink, job, copied, data.size()); },
      JobState::Done);
  ::close(in);
  ::close(out);
  std::ifstream back(dir_ / "out.bin", std::ios::binary);
  const std::vector<std::uint8_t> got{std::istreambuf_iterator<char>(back), {}};
  EXPECT_EQ(got, data);
  // A read from a descriptor opened for writing only is an I/O error.
  const int wrong = ::open((dir_ / "out.bin").c_str(), O_WRONLY | O_CLOEXEC);
  std::uint8_t b[4];
  EXPECT_EQ(FdSource(wrong).read(b).error().code, "io.error");
  ::close(wrong);
}

// A FIFO left in a copied folder is refused at once instead of holding the copy in open().
TEST_F(ProjectCopy, AWholeCopyRefusesAFifoWithoutWaitingForAWriter) {
  const auto fifo = dir_ / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Runs on its own thread so the test can time it. A future from std::async waits in its
  // destructor, so returning while the copy is still blocked would hang.
  auto copy = std::async(std::launch::async, [&] { return copy_file_whole(fifo, dir_ / "copy.wav"); });
  if (copy.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Release the blocked open so the test ends as a failure, not a hang.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // A non-blocking write open fails when the FIFO has no reader, hence the check.
    if (w >= 0) ::close(w);
    FAIL() << "the copy waited for a writer";
  }
  const auto result = copy.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "io.error");
  // The refusal must leave no destination file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "copy.wav"));
}

}  // namespace
}  // namespace zv
