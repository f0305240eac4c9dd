// Karaoke video bodies: karaoke_render queues a render of the song's prepared folder (never held back
// by other AI work), karaoke_reveal shows the last video.
#include "app/src/commands/karaoke_video_commands.h"

#include "app/src/commands/call.h"
#include "app/src/karaoke/karaoke_records.h"
#include "app/src/karaoke/karaoke_start.h"
#include "app/src/karaoke/reveal_video.h"

namespace zv::commands {

void cmd_karaoke_render(KaraokeContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(request,
         arg_required<karaoke::RenderRequest>(call.args(), "request", karaoke::render_request_from_value));
  call.answer(karaoke::karaoke_render_start(ctx.jobs, ctx.library, ctx.karaoke, file_id, std::move(request)),
              [](std::int64_t id) { return JsonValue(id); });
}

void cmd_karaoke_reveal(KaraokeContext& ctx, Call& call) {
  call.answer(karaoke::karaoke_reveal_output(ctx.karaoke));
}

}  // namespace zv::commands
