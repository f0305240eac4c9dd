// Set-up of the threads that run DSP: the device threads of the host layer and the engine's own threads
// (control, recorder, microphone analysis), each calling it once before its first block.
#pragma once

namespace zv::audio::host {

// Names the calling thread (at most 15 characters are kept), sets flush-to-zero and denormals-are-zero
// so that decaying filter tails never slow the DSP down, and, when `fifo_priority` is set, asks for
// SCHED_FIFO; a refusal (no privilege) is ignored.
void realtime_thread_setup(const char* name, bool fifo_priority) noexcept;

// Spin-wait hint for the short waits between device threads.
void cpu_relax() noexcept;

}  // namespace zv::audio::host
