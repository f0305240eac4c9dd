#include "app/src/update/update_requests.h"

#include "app/src/core/app_version.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/update/pending_update.h"
#include "app/src/update/update_endpoint.h"
#include "app/src/update/update_job.h"
#include "app/src/update/update_service.h"

namespace zv::update {

AppResult<UpdateCheck> update_check(const PendingUpdateSlot& pending) {
  UpdateCheck check;
  check.current = app_version();
  ZV_TRY_ASSIGN(const std::optional<Release> release, update_find_release(check.current));
  check.configured = update_endpoint().has_value();
  if (release) {
    check.available = release->version;
    check.notes = release->notes;
  }
  check.ready = pending.version();
  return check;
}

JsonValue update_check_to_json(const UpdateCheck& check) {
  JsonValue view = JsonValue::object();
  view.set("configured", check.configured);
  view.set("current", check.current);
  view.set("available", JsonValue::opt(check.available));
  view.set("notes", JsonValue::opt(check.notes));
  view.set("ready", JsonValue::opt(check.ready));
  return view;
}

AppResult<std::int64_t> update_download_start(JobManager& jobs,
                                              const std::shared_ptr<PendingUpdateSlot>& pending) {
  auto queued = jobs.enqueue_unless_active(update_download_job_spec(app_version(), pending),
                                           JobGuard{{kUpdateJobKind}, nullptr});
  if (!queued.ok()) return Err{queued.error()};
  const GuardedEnqueue& q = queued.value();
  return q.queued ? *q.queued : q.busy->id;
}

}  // namespace zv::update
