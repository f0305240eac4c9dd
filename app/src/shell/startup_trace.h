// The start-up's trace lines ("shell: startup 1234 ms: <step>", with ZORVANE_TRACE=shell): each step the
// program reaches on its way to the first painted page, timed from the process's own start (its exec, as
// the kernel recorded it), so the time spent loading libraries before main counts too.
#pragma once

namespace zv::shell {

// Milliseconds since the process began; 10 ms resolution at the start (the kernel's clock ticks).
double startup_ms() noexcept;

// One trace line for `step` (printf format) when the shell's area is traced; nothing otherwise.
void startup_trace(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

}  // namespace zv::shell
