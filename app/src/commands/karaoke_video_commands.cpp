// Karaoke video bodies: karaoke_render queues a render of the song's prepared folder (never held back
// by other AI work), karaoke_reveal shows the last video.
#include "app/src/commands/karaoke_video_commands.h"

#include "app/src/commands/call.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/karaoke/render_job.h"
#include "app/src/karaoke/reveal_video.h"
#include "app/src/library/library_service.h"

namespace zv::commands {

namespace {

AppResult<std::int64_t> karaoke_render(JobManager& jobs, const LibraryService& library,
                                       const karaoke::KaraokeState& state, std::int64_t file_id,
                                       karaoke::RenderRequest request) {
  ZV_TRY_ASSIGN(FileSummary file, library_file_summary(library, file_id));
  // The song is named by the library, whatever the front end sent.
  request.sha256 = std::move(file.sha256);
  ZV_TRY_ASSIGN(JobTask task, karaoke::karaoke_render_job_spec(state, std::move(request)));
  return jobs.enqueue(std::move(task));
}

}  // namespace

void cmd_karaoke_render(KaraokeContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(request,
         arg_required<karaoke::RenderRequest>(call.args(), "request", karaoke::render_request_from_value));
  call.answer(karaoke_render(ctx.jobs, ctx.library, ctx.karaoke, file_id, std::move(request)),
              [](std::int64_t id) { return JsonValue(id); });
}

void cmd_karaoke_reveal(KaraokeContext& ctx, Call& call) {
  call.answer(karaoke::karaoke_reveal_output(ctx.karaoke));
}

}  // namespace zv::commands
