// The project's own audio host: devices described by a JSON file (virtual_config.h). Every stream runs
// on its own thread, paced in real time (or a multiple of it) or free-running; outputs append what they
// play to a WAV file; inputs hear a WAV file, a generator or another output's played audio with a set
// delay. Devices can be made to disappear through the control file or set_lost(). Every stream's
// callback, playback and capture instants come from one device clock of the host (README.md, Timing).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-audio/src/host/virtual_config.h"

namespace zv::audio::host {

class VirtualHost final : public AudioHost {
 public:
  // Reads the device file and starts the control-file watcher (when the file names one).
  static HostResult<std::shared_ptr<VirtualHost>> open(const std::string& json_path);
  static HostResult<std::shared_ptr<VirtualHost>> from_config(VirtualConfig config);
  ~VirtualHost() override;

  std::string_view name() const override { return "virtual"; }
  HostResult<std::vector<DeviceDesc>> devices() override;
  std::optional<DeviceDesc> default_device(Direction d) override;
  std::optional<DeviceDesc> find_device(std::string_view id) override;
  HostResult<std::unique_ptr<Stream>> build_output_stream(std::string_view device_id,
                                                          const StreamRequest& request, OutputCallback data,
                                                          ErrorCallback error) override;
  HostResult<std::unique_ptr<Stream>> build_input_stream(std::string_view device_id,
                                                         const StreamRequest& request, InputCallback data,
                                                         ErrorCallback error) override;

  // Any thread. A lost device leaves the lists, its running streams get one DeviceGone error and stop
  // calling back; it returns when neither this call nor the control file lists it. Returns false for an
  // unknown id.
  bool set_lost(std::string_view id, bool lost);

  struct Impl;

 private:
  explicit VirtualHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::audio::host
