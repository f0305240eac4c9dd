#include "app/src/update/update_job.h"

#include "app/src/jobs/job_handle.h"
#include "app/src/update/update_service.h"

namespace zv::update {
namespace {

AppResult<void> update_check_job(JobHandle& job, const std::string& current, PendingUpdateSlot& slot) {
  job.report_progress(0.0, "update.checking");
  // The job's cancel reaches the requests themselves: a server that stalls must not hold it for hours.
  const CancelCheck cancelled = [&job] { return job.cancelled(); };
  ZV_TRY_ASSIGN(std::optional<Release> found, update_find_release(current, cancelled));
  if (!found) return Err{app_error_new("update.none")};
  const Release release = std::move(*found);
  (void)job.log(LogLevel::Info, apperror_add_param_str(apperror_add_param_str(app_error_new("update.found"),
                                                                              "version", release.version),
                                                       "current", release.current));

  std::uint64_t received = 0;
  ZV_TRY_ASSIGN(std::unique_ptr<PackageFile> package,
                update_download_package(
                    release, slot.folder(),
                    [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
                      received += chunk;
                      if (total && *total > 0)
                        job.report_progress(
                            static_cast<double>(received) / static_cast<double>(*total) * 0.99,
                            "update.downloading");
                    },
                    cancelled));
  // A cancel that came as the last bytes arrived.
  ZV_TRY(job.checkpoint());
  (void)job.log(LogLevel::Info, apperror_add_param_str(app_error_new("update.verified"), "bytes",
                                                       std::to_string(package->size())));
  slot.replace(PendingUpdate{release, std::move(package)});
  job.report_progress(1.0, "update.ready");
  return Ok{};
}

}  // namespace

JobTask update_download_job_spec(std::string current, std::shared_ptr<PendingUpdateSlot> slot) {
  JobTask task;
  task.kind = kUpdateJobKind;
  task.params = JsonValue::object();
  task.pausable = false;
  task.body = [current = std::move(current), slot = std::move(slot)](JobHandle& job) {
    return update_check_job(job, current, *slot);
  };
  return task;
}

}  // namespace zv::update
