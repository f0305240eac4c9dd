// The project-state publisher: a thread of its own, started by the setup hook, that every 500 ms runs
// the open project's autosave check and sends "project:state" with the view after each attempt, and
// nothing otherwise. It runs as long as the process; nothing stops or joins it.
#pragma once

#include <chrono>
#include <memory>

#include "app/src/shell/app_handle.h"

namespace zv {

inline constexpr std::chrono::milliseconds kProjectStatePeriod{500};

// Starts the publisher thread, detached. False when the thread cannot be started.
bool project_state_pump_start(std::shared_ptr<shell::AppHandle> app);

}  // namespace zv
