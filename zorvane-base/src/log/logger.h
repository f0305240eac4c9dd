// The program's log on standard error: one line per call, "<area>: <message>", where the area names the
// subsystem. Errors, warnings and information are always written; trace lines only for the areas that
// ZORVANE_TRACE lists ("shell" or "shell,jobs"), read when first needed. Any thread may log except a
// device thread: a call formats in memory (it may allocate) and ends in one write(2).
#pragma once

#include <string_view>

namespace zv {

class Logger {
 public:
  // `area` is a string literal. An empty area writes the message alone: for words that name their own
  // subject, such as a command line's usage or the reason a program stops.
  constexpr explicit Logger(std::string_view area) noexcept : area_(area) {}

  // printf formats; the line's end is added.
  void error(const char* format, ...) const noexcept __attribute__((format(printf, 2, 3)));
  void warn(const char* format, ...) const noexcept __attribute__((format(printf, 2, 3)));
  void info(const char* format, ...) const noexcept __attribute__((format(printf, 2, 3)));
  void trace(const char* format, ...) const noexcept __attribute__((format(printf, 2, 3)));

  bool tracing() const noexcept;
  constexpr std::string_view area() const noexcept { return area_; }

 private:
  std::string_view area_;
};

// Replaces the list of traced areas (ZORVANE_TRACE's value until then), comma-separated.
void log_trace_areas(std::string_view areas);

}  // namespace zv
