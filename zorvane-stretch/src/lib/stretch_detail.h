// Private to the stretch library and its tests: counters the C interface does not expose.
#pragma once

#include <cstdint>

#include "zorvane-stretch/src/lib/stretch.h"

// Output frames that had to be filled with silence because the processor had not produced them yet.
std::int64_t zv_stretch_underrun_frames(const ZvStretch* s);
