// Job and cache command bodies.
#pragma once

namespace zv::commands {

struct Call;

void cmd_jobs_list(Call& call);
void cmd_job_log(Call& call);
void cmd_job_pause(Call& call);
void cmd_job_resume(Call& call);
void cmd_job_retry(Call& call);
void cmd_job_cancel(Call& call);
void cmd_cache_clear(Call& call);

}  // namespace zv::commands
