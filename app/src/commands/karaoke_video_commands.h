// The karaoke video's commands: the render of a prepared song and the reveal of the last video.
#pragma once

#include "app/src/commands/karaoke_context.h"

namespace zv::commands {

struct Call;

void cmd_karaoke_render(KaraokeContext& ctx, Call& call);
void cmd_karaoke_reveal(KaraokeContext& ctx, Call& call);

}  // namespace zv::commands
