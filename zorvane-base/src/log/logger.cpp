// Each line is built whole and written with one call: threads that log at once never cut into each
// other's lines (a pipe keeps writes of up to PIPE_BUF bytes whole), and stdio's lock is never taken.
#include "zorvane-base/src/log/logger.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "zorvane-base/src/file/file_write.h"

namespace zv {
namespace {

std::mutex trace_mutex;
std::optional<std::string> trace_list;  // guarded by trace_mutex; empty until first read

bool list_names(std::string_view list, std::string_view area) {
  if (area.empty()) return false;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(start, end - start) == area) return true;
    start = end + 1;
  }
  return false;
}

void write_line(std::string_view area, const char* format, va_list args) noexcept {
  // Most lines fit the stack; a longer one is formatted again on the heap, or cut to the stack's size
  // when even that fails.
  char small[1024];
  std::size_t prefix = 0;
  if (!area.empty()) {
    prefix = std::min(area.size(), sizeof small - 3);
    area.copy(small, prefix);
    small[prefix++] = ':';
    small[prefix++] = ' ';
  }
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small + prefix, sizeof small - prefix, format, args);
  const std::size_t length = n < 0 ? 0 : static_cast<std::size_t>(n);
  std::string heap;
  std::string_view line;
  if (prefix + length < sizeof small) {
    small[prefix + length] = '\n';
    line = {small, prefix + length + 1};
  } else {
    try {
      heap.assign(small, prefix);
      heap.resize(prefix + length + 1);
      std::vsnprintf(heap.data() + prefix, length + 1, format, again);
      heap.back() = '\n';
      line = heap;
    } catch (...) {
      small[sizeof small - 1] = '\n';
      line = {small, sizeof small};
    }
  }
  va_end(again);
  try {
    (void)write_all(STDERR_FILENO, line);
  } catch (...) {
    // Nowhere left to say that standard error failed.
  }
}

}  // namespace

void log_trace_areas(std::string_view areas) {
  std::lock_guard lock(trace_mutex);
  trace_list = std::string(areas);
}

bool Logger::tracing() const noexcept {
  std::lock_guard lock(trace_mutex);
  try {
    if (!trace_list) {
      const char* v = std::getenv("ZORVANE_TRACE");
      trace_list = std::string(v ? v : "");
    }
  } catch (...) {
    return false;
  }
  return list_names(*trace_list, area_);
}

void Logger::error(const char* format, ...) const noexcept {
  va_list args;
  va_start(args, format);
  write_line(area_, format, args);
  va_end(args);
}

void Logger::warn(const char* format, ...) const noexcept {
  va_list args;
  va_start(args, format);
  write_line(area_, format, args);
  va_end(args);
}

void Logger::info(const char* format, ...) const noexcept {
  va_list args;
  va_start(args, format);
  write_line(area_, format, args);
  va_end(args);
}

void Logger::trace(const char* format, ...) const noexcept {
  if (!tracing()) return;
  va_list args;
  va_start(args, format);
  write_line(area_, format, args);
  va_end(args);
}

}  // namespace zv
