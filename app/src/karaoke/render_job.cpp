// The karaoke render job.
#include "app/src/karaoke/render_job.h"

#include "app/src/convert/convert_state.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/karaoke/karaoke_read.h"
#include "app/src/karaoke/render_request.h"
#include "app/src/karaoke/stem_mix.h"
#include "app/src/karaoke/video_render.h"
#include "zorvane-base/src/hash/sha256.h"

namespace zv::karaoke {

// The check comes before anything is built, so a refused request never becomes a task. Retries
// pass through here as well.
AppResult<JobTask> karaoke_render_job_spec(const KaraokeState& state, RenderRequest request) {
  ZV_TRY(karaoke_render_check(request));
  // Must come before the request is moved into the body below, or the stored parameters would be
  // written from emptied strings.
  JsonValue params = render_request_to_value(request);
  JobTask task;
  task.kind = kRenderKind;
  task.params = std::move(params);
  task.body = [state, request = std::move(request)](JobHandle& job) {
    return karaoke_render_job(state, request, job);
  };
  task.pausable = false;
  return task;
}

AppResult<void> karaoke_render_job(const KaraokeState& state, const RenderRequest& request, JobHandle& job) {
  auto ffmpeg = ffmpeg_exe_path(state.converter);
  if (!ffmpeg) return zv::Err{app_error_new("convert.ffmpegMissing")};
  // Stored parameters without a hash name no song's folder.
  if (!sha256_text_valid(request.sha256) || !karaoke_read_analysis(state, request.sha256))
    return zv::Err{app_error_new("karaoke.missing")};
  // The vocals are not made here but on the render's call, through a function that holds
  // references to this call's state and request; it must not be kept after karaoke_render_prepared
  // returns.
  const RenderInputs inputs{
      .ffmpeg = *ffmpeg,
      .karaoke_dir = karaoke_dir(state, request.sha256),
      .ensure_vocals = [&](JobHandle& h) { return karaoke_ensure_vocals(state, &h, request.sha256); }};
  ZV_TRY_ASSIGN(std::filesystem::path out, karaoke_render_prepared(inputs, request, job));
  // Reached only when the render succeeded, so a failed one keeps the earlier video. The task
  // holds a copy of the state, but the cell is shared, so the other copies see the new path.
  state.lastVideo->set(std::move(out));
  job.report_progress(1.0, std::nullopt);
  return Ok{};
}

std::optional<JobTask> karaoke_render_rebuild_task(const KaraokeState& state, const std::string& kind,
                                                   const JsonValue& params) {
  // Another kind is turned away before its parameters are read.
  if (kind != kRenderKind) return std::nullopt;
  return job_rebuilt_from(params, render_request_from_value,
                          [&](RenderRequest r) { return karaoke_render_job_spec(state, std::move(r)); });
}

void karaoke_render_register_retry(JobRebuildTable& table, const KaraokeState& state) {
  table.register_kind(kRenderKind, [state](const JsonValue& params) {
    return karaoke_render_rebuild_task(state, kRenderKind, params);
  });
}

}  // namespace zv::karaoke
