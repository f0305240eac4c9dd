// The karaoke commands: the preparation's start and the reads of a prepared song (its analysis, its
// instrumental and its vocals). Each names the song by its library file id.
#pragma once

#include "app/src/commands/karaoke_context.h"

namespace zv::commands {

struct Call;

void cmd_karaoke_start(KaraokeContext& ctx, Call& call);
void cmd_karaoke_analysis(KaraokeContext& ctx, Call& call);
void cmd_karaoke_instrumental(KaraokeContext& ctx, Call& call);
void cmd_karaoke_vocals(KaraokeContext& ctx, Call& call);

}  // namespace zv::commands
