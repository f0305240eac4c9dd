// Conversion bodies: the view, the batch start, the reveal and the installation and removal of ffmpeg,
// each decoding its arguments and calling the conversion area.
#include "app/src/commands/convert_commands.h"

#include "app/src/commands/call.h"
#include "app/src/convert/convert_start.h"
#include "app/src/convert/convert_state.h"
#include "app/src/settings/settings.h"

namespace zv::commands {

void cmd_convert_view(ConvertContext& ctx, Call& call) {
  call.ok(convert_view_body(ctx.convert));
}

void cmd_convert_start(ConvertContext& ctx, Call& call) {
  ZV_ARG(request, arg_required<ConvertRequest>(call.args(), "request", convert_request_from_value));
  call.answer(convert_start(ctx.jobs, ctx.convert, ctx.settings.get().exports_dir, std::move(request)),
              [](std::int64_t id) { return JsonValue(id); });
}

void cmd_convert_reveal(ConvertContext& ctx, Call& call) {
  ZV_ARG(path, arg_path(call.args(), "path"));
  call.answer(convert_reveal_output(ctx.convert, path.native()));
}

void cmd_convert_ffmpeg_install(ConvertContext& ctx, Call& call) {
  call.answer(ffmpeg_install_start(ctx.jobs, ctx.convert), [](std::int64_t id) { return JsonValue(id); });
}

void cmd_convert_ffmpeg_remove(ConvertContext& ctx, Call& call) {
  call.answer(ffmpeg_remove_when_idle(ctx.jobs, ctx.convert), [](const JsonValue& v) { return v; });
}

}  // namespace zv::commands
