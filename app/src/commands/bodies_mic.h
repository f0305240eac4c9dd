// The bodies of the microphone commands: the live tuner's input starts and stops here.
#pragma once

namespace zv::commands {

struct Call;

void cmd_mic_start(Call& call);
void cmd_mic_stop(Call& call);

}  // namespace zv::commands
