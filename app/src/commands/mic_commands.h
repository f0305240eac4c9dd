// The microphone commands: `mic_start` opens the settings' input for the tuner (replacing a running
// analysis), `mic_stop` empties the microphone slot. The analysis thread reports through events.
#pragma once

#include <memory>
#include <mutex>

namespace zv {
struct SettingsState;
}
namespace zv::audio {
class MicHandle;
}

namespace zv::commands {

struct Call;

// The running tuner analysis, if any. Dropping the handle stops and joins its thread.
struct MicSlot {
  std::mutex mutex;
  std::shared_ptr<audio::MicHandle> handle;
};

struct MicContext {
  const SettingsState& settings;  // the input device
  MicSlot& mic;
};

void cmd_mic_start(MicContext& ctx, Call& call);
void cmd_mic_stop(MicContext& ctx, Call& call);

}  // namespace zv::commands
