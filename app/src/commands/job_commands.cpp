/*
 * Answers the job commands by decoding an id where one is needed, calling the job manager and
 * turning its result into JSON. Work that is started or retried is answered with a job id, not
 * with its outcome, which the page follows through the list and the log.
 */
#include "app/src/commands/job_commands.h"

#include <algorithm>

#include "app/src/commands/call.h"
#include "app/src/jobs/cache_trim.h"
#include "app/src/jobs/job_manager.h"

namespace zv::commands {

void cmd_jobs_list(JobsContext& ctx, Call& call) {
  // A snapshot owned by this call, so sorting it leaves the manager's own order alone. Ids 7, 9, 8
  // come out as 9, 8, 7.
  std::vector<JobView> views = ctx.jobs.list_snapshot();
  // Newest first.
  std::sort(views.begin(), views.end(), [](const JobView& a, const JobView& b) { return a.id > b.id; });
  JsonValue out = JsonValue::array();
  for (const auto& v : views) out.push(job_view_to_json(v));
  call.ok(out);
}

void cmd_job_log(JobsContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(ctx.jobs.log_list(id), [](const std::vector<LogEntry>& entries) {
    JsonValue out = JsonValue::array();
    for (const auto& e : entries) out.push(log_entry_to_json(e));
    return out;
  });
}

void cmd_job_pause(JobsContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(ctx.jobs.pause(id));
}

void cmd_job_resume(JobsContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(ctx.jobs.resume(id));
}

void cmd_job_retry(JobsContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  // The retry runs under a new id, so the page must follow the one returned here instead of the
  // one it sent.
  call.answer(ctx.jobs.retry(id), [](std::int64_t new_id) { return JsonValue(new_id); });
}

void cmd_job_cancel(JobsContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(ctx.jobs.cancel(id));
}

void cmd_cache_clear(JobsContext& ctx, Call& call) {
  // The trimming is queued as a job, so a successful answer means it was accepted, not that the
  // cache is already empty.
  call.answer(ctx.jobs.enqueue(cache_trim_job_spec(ctx.cache_dir, 0)),
              [](std::int64_t id) { return JsonValue(id); });
}

}  // namespace zv::commands
