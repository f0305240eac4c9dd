/*
 * Reads the output and input device lists from the process's audio host, leaving both empty when
 * it cannot be opened.
 */
#include "app/src/player/audio_devices.h"

#include "zorvane-audio/src/host/host_select.h"

namespace zv {

AudioDeviceLists audio_devices_read() {
  AudioDeviceLists lists;
  if (auto host = audio::host::process_audio_host(); host.ok()) {
    lists.outputs = audio::host::audio_output_devices(*host.value());
    lists.inputs = audio::host::audio_input_devices(*host.value());
  }
  return lists;
}

}  // namespace zv
