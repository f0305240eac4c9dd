/*
 * Turns a command on a library file into a queued karaoke job and returns the job's number. Both
 * entry points look the file up first, take its content hash from the library, build the task
 * through the job's own spec function and enqueue it last, so that a refusal on the way leaves no
 * job behind. Only the preparation passes the AI admission.
 */
#include "app/src/karaoke/karaoke_start.h"

#include <utility>

#include "app/src/ai/runtime_admission.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/karaoke/karaoke_state.h"
#include "app/src/karaoke/prepare_job.h"
#include "app/src/karaoke/render_job.h"
#include "app/src/library/library_service.h"

namespace zv::karaoke {

AppResult<std::int64_t> karaoke_start(JobManager& jobs, const LibraryService& library,
                                      const KaraokeState& state, std::int64_t file_id,
                                      std::optional<std::string> language) {
  // Held by name until the function returns, so it covers the enqueue at the end; a temporary
  // would be released at once.
  ZV_TRY_ASSIGN(const AiRuntimeLease lease, ai_admit_work(jobs, state.ai));
  ZV_TRY_ASSIGN(const FileSummary file, library_file_summary(library, file_id));
  const auto runtime = ai_runtime_status_read(state.ai);
  AnalyzeRequest request;
  request.path = file.path;
  request.sha256 = file.sha256;
  request.name = file.name;
  request.duration_ms = file.duration_ms;
  request.separation = "htdemucs_ft";
  // Chosen once: the request keeps it even when the job installs a runtime later.
  request.whisper = runtime.info && runtime.info->health.cuda ? "whisper-large-v3-turbo" : "whisper-small";
  // An empty text counts as no language, which matters later because an earlier analysis is reused
  // only when its language equals the request's.
  if (language && !language->empty()) request.language = std::move(language);
  ZV_TRY_ASSIGN(JobTask task, karaoke_analyze_job_spec(state, request));
  // Refused at once, not by a queued job that fails after the click.
  if (auto why = karaoke_prepare_unavailable(state, request)) return Err{std::move(*why)};
  return jobs.enqueue(std::move(task));
}

AppResult<std::int64_t> karaoke_render_start(JobManager& jobs, const LibraryService& library,
                                             const KaraokeState& state, std::int64_t file_id,
                                             RenderRequest request) {
  ZV_TRY_ASSIGN(FileSummary file, library_file_summary(library, file_id));
  // Set before the spec is built, since the spec copies the request into the stored parameters and
  // a retry starts from those.
  request.sha256 = std::move(file.sha256);
  ZV_TRY_ASSIGN(JobTask task, karaoke_render_job_spec(state, std::move(request)));
  return jobs.enqueue(std::move(task));
}

}  // namespace zv::karaoke
