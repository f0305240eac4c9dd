// A test waiting on a writer it cannot see from inside: until a file whose name ends in `tail` holds
// something in `dir` (a part file a child process writes, say), for a minute at the most.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

namespace zv::testing {

inline bool file_written_within(const std::filesystem::path& dir, std::string_view tail) {
  auto written = [&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.path().native().ends_with(tail) && e.file_size(ec) > 0) return true;
    return false;
  };
  for (int i = 0; i < 6000 && !written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return written();
}

}  // namespace zv::testing
