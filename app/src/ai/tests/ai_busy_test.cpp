// The AI busy rule over job lists and the runtime guard.
#include <gtest/gtest.h>

#include "app/src/ai/ai_busy.h"

namespace zv {
namespace {

JobView job(std::string kind, JobState state) {
  JobView v;
  v.kind = std::move(kind);
  v.state = state;
  return v;
}

// Busy means an unfinished job (queued, running or paused) of one of four kinds. Kinds are
// compared exactly, so "AI.separate" does not count, and neither does karaoke.render.
TEST(AiBusy, ActiveJobsOfTheAiKindsAndTheGuard) {
  const struct {
    const char* kind;
    JobState state;
    bool busy;
  } cases[] = {
      {"ai.separate", JobState::Queued, true},           {"karaoke.analyze", JobState::Running, true},
      {"ai.model.install", JobState::Paused, true},      {"ai.runtime.install", JobState::Running, true},
      {"karaoke.render", JobState::Running, false},      {"ai.separate", JobState::Done, false},
      {"ai.runtime.install", JobState::Failed, false},   {"ai.model.install", JobState::Cancelled, false},
      {"karaoke.analyze", JobState::Interrupted, false}, {"AI.separate", JobState::Running, false},
      {"repair.process", JobState::Running, false},
  };
  AiRuntimeState state;
  for (const auto& c : cases) {
    // The unrelated import stands first, so a rule that stopped at the first job would miss the
    // busy rows.
    const std::vector<JobView> jobs = {job("library.import", JobState::Running), job(c.kind, c.state)};
    auto r = ai_jobs_active(jobs, state);
    EXPECT_EQ(!r.ok(), c.busy) << c.kind << " " << job_state_name(c.state);
    if (!r.ok()) {
      EXPECT_EQ(apperror_display(r.error()), "ai.busy {}");
    }
    // With the guard free, both functions must agree.
    EXPECT_EQ(ai_jobs_running(jobs).ok(), r.ok());
  }
  // The check or removal holds the guard: busy with no job at all, and the copies share it.
  const AiRuntimeState copy = state;
  {
    auto lease = ai_runtime_try_lock(state);
    ASSERT_TRUE(lease);
    EXPECT_FALSE(ai_runtime_try_lock(copy));
    EXPECT_FALSE(ai_jobs_active({}, copy).ok());
    // ai_jobs_running leaves the guard out, which is why the check and the removal can call it
    // while holding the lease themselves; ai_jobs_active would refuse them.
    EXPECT_TRUE(ai_jobs_running({}).ok());
  }
  EXPECT_TRUE(ai_jobs_active({}, copy).ok());
  EXPECT_TRUE(ai_runtime_try_lock(copy));
}

}  // namespace
}  // namespace zv
