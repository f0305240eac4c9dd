// The job and cache commands: thin calls into the job manager.
#pragma once

#include "app/src/commands/jobs_context.h"

namespace zv::commands {

struct Call;

void cmd_jobs_list(JobsContext& ctx, Call& call);
void cmd_job_log(JobsContext& ctx, Call& call);
void cmd_job_pause(JobsContext& ctx, Call& call);
void cmd_job_resume(JobsContext& ctx, Call& call);
void cmd_job_retry(JobsContext& ctx, Call& call);
void cmd_job_cancel(JobsContext& ctx, Call& call);
void cmd_cache_clear(JobsContext& ctx, Call& call);

}  // namespace zv::commands
