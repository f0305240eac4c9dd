// The system's devices through ALSA. Ids are "ALSA:<pcm name>" (the names of snd_device_name_hint; any
// PCM name ALSA can open, such as one defined in ~/.asoundrc, is accepted by lookup too). Every open is
// non-blocking first, so a busy device fails at once instead of hanging the caller.
#pragma once

#include "zorvane-audio/src/host/audio_host.h"

namespace zv::audio::host {

class AlsaHost final : public AudioHost {
 public:
  AlsaHost();
  std::string_view name() const override { return "ALSA"; }
  HostResult<std::vector<DeviceDesc>> devices() override;
  std::optional<DeviceDesc> default_device(Direction d) override;
  std::optional<DeviceDesc> find_device(std::string_view id) override;
  HostResult<std::unique_ptr<Stream>> build_output_stream(std::string_view device_id,
                                                          const StreamRequest& request, OutputCallback data,
                                                          ErrorCallback error) override;
  HostResult<std::unique_ptr<Stream>> build_input_stream(std::string_view device_id,
                                                         const StreamRequest& request, InputCallback data,
                                                         ErrorCallback error) override;
};

}  // namespace zv::audio::host
