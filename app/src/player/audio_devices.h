// The audio devices the process's audio host offers, for the device choice of the settings page. Any
// thread; every call asks the host anew.
#pragma once

#include <vector>

#include "zorvane-audio/src/host/device_list.h"

namespace zv {

struct AudioDeviceLists {
  std::vector<audio::host::DeviceView> outputs;
  std::vector<audio::host::DeviceView> inputs;
};

// A host that cannot be opened lists nothing: the read never fails.
AudioDeviceLists audio_devices_read();

}  // namespace zv
