// Private to the stretch library and its tests: counters the C interface does not expose.
#pragma once

#include <cstdint>

#include "zorvane-stretch/src/lib/stretch.h"

// Output frames that had to be filled with silence because the processor had not produced them yet.
std::int64_t zv_stretch_underrun_frames(const ZvStretch* s);

// Input frames times channels handed to Rubber Band since the instance was made (its start padding
// aside): what the stretching cost, in the unit it grows with.
std::int64_t zv_stretch_channel_frames(const ZvStretch* s);

// An instance that takes no shortcut: every channel of every frame, equal or silent, goes through Rubber
// Band. For tests and benchmarks that weigh the shortcuts against it.
ZvStretch* zv_stretch_new_without_shortcuts(std::uint32_t channels, float sample_rate);

// An instance whose Rubber Band options (RubberBandStretcher::Options) are fixed for its whole life,
// for benchmarks comparing option sets behind the same interface; a negative value gives stretch_new's.
ZvStretch* zv_stretch_new_with_options(std::uint32_t channels, float sample_rate, int rubberband_options);

// Test seam, process-wide, defined in test-hook builds only: every new instance is refused, or every
// call on an instance fails, as a processor out of memory would.
enum class ZvStretchTestFailure { None, RefuseNew, FailCalls };
void zv_stretch_fail_for_tests(ZvStretchTestFailure what);
