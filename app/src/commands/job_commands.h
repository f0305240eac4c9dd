// The job and cache commands: thin calls into the job manager.
#pragma once

#include <filesystem>

namespace zv {
class JobManager;
}

namespace zv::commands {

struct Call;

struct JobsContext {
  JobManager& jobs;
  std::filesystem::path cache_dir;
  std::filesystem::path data_dir;
};

void cmd_jobs_list(JobsContext& ctx, Call& call);
void cmd_job_log(JobsContext& ctx, Call& call);
void cmd_job_pause(JobsContext& ctx, Call& call);
void cmd_job_resume(JobsContext& ctx, Call& call);
void cmd_job_retry(JobsContext& ctx, Call& call);
void cmd_job_cancel(JobsContext& ctx, Call& call);
void cmd_cache_clear(JobsContext& ctx, Call& call);

}  // namespace zv::commands
