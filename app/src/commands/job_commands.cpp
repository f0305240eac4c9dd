// Job bodies: thin calls into the job manager and the store's job log.
#include <algorithm>

#include "app/src/commands/bodies_jobs.h"
#include "app/src/commands/call.h"
#include "app/src/main/core.h"
#include "app/src/jobs/cache_trim.h"
#include "app/src/store/jobs_db.h"

namespace zv::commands {

void cmd_jobs_list(Call& call) {
  std::vector<JobView> views = call.c().jobs->list_snapshot();
  // Newest first.
  std::sort(views.begin(), views.end(), [](const JobView& a, const JobView& b) { return a.id > b.id; });
  JsonValue out = JsonValue::array();
  for (const auto& v : views) out.push(job_view_to_json(v));
  call.ok(out);
}

void cmd_job_log(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(job_log_list(*call.c().store, id), [](const std::vector<LogEntry>& entries) {
    JsonValue out = JsonValue::array();
    for (const auto& e : entries) out.push(log_entry_to_json(e));
    return out;
  });
}

void cmd_job_pause(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(call.c().jobs->pause(id));
}

void cmd_job_resume(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(call.c().jobs->resume(id));
}

void cmd_job_retry(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(call.c().jobs->retry(id), [](std::int64_t new_id) { return JsonValue(new_id); });
}

void cmd_job_cancel(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(call.c().jobs->cancel(id));
}

void cmd_cache_clear(Call& call) {
  Core& core = call.c();
  call.answer(core.jobs->enqueue(cache_trim_job_spec(core.cache_dir, 0)),
              [](std::int64_t id) { return JsonValue(id); });
}

}  // namespace zv::commands
