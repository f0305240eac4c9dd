/*
 * Starts the microphone on the input device the settings name at that moment, giving it the call's
 * emitter for its events, and stops it with a null answer.
 */
#include "app/src/commands/mic_commands.h"

#include "app/src/commands/call.h"
#include "app/src/mic/mic_slot.h"
#include "app/src/player/player.h"
#include "app/src/settings/settings.h"

namespace zv::commands {

void cmd_mic_start(MicContext& ctx, Call& call) {
  call.answer(mic_start(ctx.mic, ctx.settings.get().input_device, call.emitter()),
              [](const MicInfo& info) { return mic_info_to_json(info.device, info.sample_rate); });
}

void cmd_mic_stop(MicContext& ctx, Call& call) {
  mic_stop(ctx.mic);
  call.ok_null();
}

}  // namespace zv::commands
