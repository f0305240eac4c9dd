// The admission of AI work: refused while the runtime guard is held or an AI job is active, and holding
// the guard once admitted until the caller lets it go.
#include "app/src/ai/runtime_admission.h"

#include <gtest/gtest.h>

#include "app/src/jobs/job_manager.h"
#include "app/src/jobs/tests/job_fixture.h"

namespace zv {
namespace {

class AiAdmission : public testing::HeldJobs {
 protected:
  void hold_job(const std::string& kind) { ASSERT_TRUE(jobs_->enqueue(held(kind)).ok()); }
  AiRuntimeState ai_;
};

TEST_F(AiAdmission, AdmittedWorkHoldsTheGuardUntilItLetsGo) {
  {
    auto admitted = ai_admit_work(*jobs_, ai_);
    ASSERT_TRUE(admitted.ok()) << admitted.error().code;
    EXPECT_TRUE(ai_.guard->held());
    auto second = ai_admit_work(*jobs_, ai_);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, "ai.busy");
  }
  EXPECT_FALSE(ai_.guard->held());
}

TEST_F(AiAdmission, AnActiveAiJobRefusesAndLeavesTheGuardFree) {
  hold_job("karaoke.render");  // not AI work for the busy rule
  ASSERT_TRUE(ai_admit_work(*jobs_, ai_).ok());
  hold_job("ai.separate");
  auto refused = ai_admit_work(*jobs_, ai_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "ai.busy");
  EXPECT_FALSE(ai_.guard->held());
}

}  // namespace
}  // namespace zv
