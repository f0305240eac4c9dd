#include "app/src/shell/startup_trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "zorvane-base/src/log/logger.h"

namespace zv::shell {
namespace {

constexpr Logger kLog("shell");

double boot_clock_ms() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The process's start on the boot clock: field 22 of /proc/self/stat, in clock ticks; now when unreadable.
double process_start_ms() noexcept {
  try {
    std::ifstream f("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields are counted after its last ')'.
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) {
      std::istringstream rest(stat.substr(close + 2));
      std::string field;
      // After the name come state (field 3) ... starttime (field 22): 19 fields to skip.
      for (int i = 3; i < 22 && rest >> field; ++i) {
      }
      unsigned long long ticks = 0;
      const long hz = sysconf(_SC_CLK_TCK);
      if (rest >> ticks && hz > 0) return static_cast<double>(ticks) * 1e3 / static_cast<double>(hz);
    }
  } catch (...) {
  }
  return boot_clock_ms();
}

}  // namespace

double startup_ms() noexcept {
  static const double start = process_start_ms();
  return boot_clock_ms() - start;
}

void startup_trace(const char* format, ...) noexcept {
  if (!kLog.tracing()) return;
  char step[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(step, sizeof step, format, args);
  va_end(args);
  kLog.trace("startup %.0f ms: %s", startup_ms(), step);
}

}  // namespace zv::shell
