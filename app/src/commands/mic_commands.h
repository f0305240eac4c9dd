// The microphone commands: `mic_start` opens the settings' input for the tuner (replacing a running
// analysis), `mic_stop` empties the microphone slot. The analysis thread reports through events.
#pragma once

namespace zv {
struct MicSlot;
struct SettingsState;
}  // namespace zv

namespace zv::commands {

struct Call;

struct MicContext {
  const SettingsState& settings;  // the input device
  MicSlot& mic;
};

void cmd_mic_start(MicContext& ctx, Call& call);
void cmd_mic_stop(MicContext& ctx, Call& call);

}  // namespace zv::commands
