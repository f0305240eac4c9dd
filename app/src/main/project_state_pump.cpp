#include "app/src/main/project_state_pump.h"

#include <exception>
#include <system_error>
#include <thread>

#include "app/src/main/core.h"
#include "app/src/project/project_autosave.h"
#include "zorvane-base/src/log/logger.h"

namespace zv {

constexpr Logger kLog("project");

namespace {

// Core is taken afresh at every tick; before it is managed there is nothing to do.
void project_state_tick(const shell::AppHandle& app) {
  const std::shared_ptr<Core> core = app.state<Core>();
  if (!core) return;
  if (const auto view = project_autosave_tick(core->projects))
    app.emit("project:state", project_view_to_json(*view));
}

}  // namespace

bool project_state_pump_start(std::shared_ptr<shell::AppHandle> app) {
  try {
    std::thread([app = std::move(app)] {
      for (;;) {
        std::this_thread::sleep_for(kProjectStatePeriod);
        // A tick that throws is dropped; the publisher must outlive it, or autosave stops for good.
        try {
          project_state_tick(*app);
        } catch (const std::exception& e) {
          kLog.error("state tick failed: %s", e.what());
        } catch (...) {
          kLog.error("state tick failed");
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace zv
