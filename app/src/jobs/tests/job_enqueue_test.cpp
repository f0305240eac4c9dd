// Queueing a built task, and one job of a kind at a time with both looks: before the build and with the
// insert.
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
  const JobGuard guard{{"render"}, nullptr};
  int builds = 0;
  auto build = [&]() -> AppResult<JobTask> {
    ++builds;
    return held("render");
  };

  // Another kind holds nothing back.
  ASSERT_TRUE(enqueue_built(*jobs_, held("other")).ok());
  auto first = enqueue_exclusive(*jobs_, guard, "render.busy", build);
  ASSERT_TRUE(first.ok()) << first.error().code;
  EXPECT_EQ(builds, 1);

  // Busy before the build: the request is not even looked at.
  auto second = enqueue_exclusive(*jobs_, guard, "render.busy", build);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, "render.busy");
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(stored(), 2u);
}

TEST_F(JobEnqueue, OneAtATimeRefusesAJobQueuedWhileItBuilt) {
  const JobGuard guard{{"render"}, nullptr};
  // A racing caller's job lands between the first look and the insert.
  auto raced = enqueue_exclusive(*jobs_, guard, "render.busy", [&]() -> AppResult<JobTask> {
    EXPECT_TRUE(jobs_->enqueue(held("render")).ok());
    return held("render");
  });
  ASSERT_FALSE(raced.ok());
  EXPECT_EQ(raced.error().code, "render.busy");
  EXPECT_EQ(stored(), 1u);

  // A failed build is the answer, and nothing is queued for it.
  gate_.open();
  testing::wait_threads_gone(jobs_);
  ASSERT_FALSE(jobs_->find_active(guard));
  auto failed = enqueue_exclusive(*jobs_, guard, "render.busy", [] {
    return AppResult<JobTask>(zv::Err{app_error_new("render.invalid")});
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "render.invalid");
  EXPECT_EQ(stored(), 1u);
}

}  // namespace
}  // namespace zv
