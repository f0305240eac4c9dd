// Set-up every device thread of the host layer does before its first callback.
#pragma once

namespace zv::audio::host {

// Names the calling thread (at most 15 characters are kept), sets flush-to-zero and denormals-are-zero
// so that decaying filter tails never slow the callback down, and, when `realtime` is set, asks for
// SCHED_FIFO; a refusal (no privilege) is ignored.
void device_thread_setup(const char* name, bool realtime) noexcept;

// Spin-wait hint for the short waits between device threads.
void cpu_relax() noexcept;

}  // namespace zv::audio::host
