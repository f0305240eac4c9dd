// Queueing a built task, and one job of a kind at a time with both looks: before the build and, through
// the task's own guard, with the insert.
#include "app/src/jobs/job_enqueue.h"

#include <gtest/gtest.h>

#include "app/src/jobs/job_manager.h"
#include "app/src/jobs/tests/job_fixture.h"

namespace zv {
namespace {

class JobEnqueue : public testing::HeldJobs {
 protected:
  std::size_t stored() { return jobs_->list_snapshot().size(); }
};

TEST_F(JobEnqueue, ABuiltTaskIsQueuedAndAFailedBuildQueuesNothing) {
  auto id = enqueue_built(*jobs_, held("a"));
  ASSERT_TRUE(id.ok());
  EXPECT_GT(id.value(), 0);
  auto refused = enqueue_built(*jobs_, AppResult<JobTask>(zv::Err{app_error_new("test.refused")}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "test.refused");
  EXPECT_EQ(stored(), 1u);
}

TEST_F(JobEnqueue, OneAtATimeLooksBeforeTheBuildAndAgainWithTheInsert) {
  const JobTaskGuard guard{JobGuard{{"render"}, nullptr}, app_error_new("render.busy")};
  int builds = 0;
  // The way a request of a one-at-a-time kind queues: the look, then the build of a task that carries
  // the same guard.
  auto start = [&]() -> AppResult<std::int64_t> {
    ZV_TRY(jobs_guard_clear(*jobs_, guard));
    ++builds;
    JobTask task = held("render");
    task.guard = guard;
    return enqueue_built(*jobs_, std::move(task));
  };

  // Another kind holds nothing back.
  ASSERT_TRUE(enqueue_built(*jobs_, held("other")).ok());
  ASSERT_TRUE(jobs_guard_clear(*jobs_, guard).ok());
  auto first = start();
  ASSERT_TRUE(first.ok()) << first.error().code;
  EXPECT_EQ(builds, 1);

  // Busy before the build: the request is not even looked at.
  auto second = start();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, "render.busy");
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(stored(), 2u);
}

TEST_F(JobEnqueue, OneAtATimeRefusesAJobQueuedWhileItBuilt) {
  const JobTaskGuard guard{JobGuard{{"render"}, nullptr}, app_error_new("render.busy")};
  ASSERT_TRUE(jobs_guard_clear(*jobs_, guard).ok());
  // A racing caller's job lands between the look and the insert: the task's own guard refuses it.
  ASSERT_TRUE(jobs_->enqueue(held("render")).ok());
  JobTask task = held("render");
  task.guard = guard;
  auto raced = enqueue_built(*jobs_, std::move(task));
  ASSERT_FALSE(raced.ok());
  EXPECT_EQ(raced.error().code, "render.busy");
  EXPECT_EQ(stored(), 1u);

  // A failed build is the answer, and nothing is queued for it.
  gate_.open();
  testing::wait_threads_gone(jobs_);
  ASSERT_TRUE(jobs_guard_clear(*jobs_, guard).ok());
  auto failed = enqueue_built(*jobs_, AppResult<JobTask>(zv::Err{app_error_new("render.invalid")}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "render.invalid");
  EXPECT_EQ(stored(), 1u);
}

}  // namespace
}  // namespace zv
