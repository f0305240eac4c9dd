// The virtual devices' streams: one thread each, paced on the device clock or free-running. An output
// appends what its callback fills to the device's WAV file and loopback history; an input hears
// silence, a sine, a WAV file or another output's history with a set delay.
#pragma once

#include <memory>

#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-audio/src/host/virtual_clock.h"
#include "zorvane-audio/src/host/virtual_device.h"
#include "zorvane-audio/src/host/wav_file.h"

namespace zv::audio::host::virtual_devices {

// Control thread. `loop_dev`: the output a loopback input hears (nullptr otherwise); `wav`: the file a
// WAV input plays (nullptr otherwise).
std::unique_ptr<Stream> virtual_output_stream(std::shared_ptr<VDevice> dev, DeviceConfig cfg,
                                              DeviceClock clock, OutputCallback data, ErrorCallback error);
std::unique_ptr<Stream> virtual_input_stream(std::shared_ptr<VDevice> dev, DeviceConfig cfg,
                                             DeviceClock clock, InputCallback data, ErrorCallback error,
                                             std::shared_ptr<const WavData> wav,
                                             std::shared_ptr<VDevice> loop_dev);

}  // namespace zv::audio::host::virtual_devices
