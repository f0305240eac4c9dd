/*
 * Holds the three conversion requests to one order: look for unfinished conversion jobs, then do
 * the request's own checks, then act. A refusal from any step goes back to the caller unchanged,
 * and nothing is created, queued or removed before the first look has passed. The two starts hand
 * a task to the job manager, while the removal works on the calling thread and answers with a
 * newly built view.
 */
#include "app/src/convert/convert_start.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/src/convert/batch_job.h"
#include "app/src/convert/ffmpeg_source.h"
#include "app/src/convert/install_job.h"
#include "app/src/jobs/job_enqueue.h"
#include "app/src/jobs/job_manager.h"

namespace zv {

namespace {

AppResult<void> convert_jobs_active(JobManager& jobs) {
  return jobs_guard_clear(jobs, convert_task_guard());
}

}  // namespace

AppResult<std::int64_t> convert_start(JobManager& jobs, const ConvertState& convert,
                                      const std::string& exports_dir, ConvertRequest request) {
  ZV_TRY(convert_jobs_active(jobs));
  // The texts are compared, not the folders: with "/a/out" in the settings, "/a/out/" is not
  // created here. A folder that already exists is no error for create_directories.
  if (request.dest && *request.dest == exports_dir) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(*request.dest), ec);
    if (ec) return Err{apperror_from_io(ec)};
  }
  // `request` is moved away here, so whatever reads `dest` has to stand above.
  ZV_TRY_ASSIGN(JobTask task, convert_batch_job_spec(convert, std::move(request)));
  return jobs.enqueue(std::move(task));
}

AppResult<std::int64_t> ffmpeg_install_start(JobManager& jobs, const ConvertState& convert) {
  ZV_TRY(convert_jobs_active(jobs));
  if (auto why = ffmpeg_download_unavailable(ffmpeg_archive())) return Err{std::move(*why)};
  return jobs.enqueue(convert_ffmpeg_install_job_spec(convert));
}

AppResult<JsonValue> ffmpeg_remove_when_idle(JobManager& jobs, const ConvertState& convert) {
  ZV_TRY(convert_jobs_active(jobs));
  ZV_TRY(ffmpeg_remove_body(convert));
  return convert_view_body(convert);
}

}  // namespace zv
