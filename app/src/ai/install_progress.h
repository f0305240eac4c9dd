// Progress of the runtime installation: the uv download's share of the bar and the estimate of the
// package step from the growth of uv's cache, which is walked at most once per interval because a full
// cache holds many thousands of files while uv is polled four times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/src/ai/runtime_records.h"

namespace zv {

// The download covers 0 to 0.04 of the bar, over the archive's known size; never more than 0.04.
double uv_download_fraction(std::uint64_t received, std::uint64_t archive_size);

// How much the cache is expected to grow while the variant's packages install.
std::uint64_t packages_expected_growth(Variant v);

class PackagesProgress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kInterval{2};

  // Takes the cache's size now as the start; the first tick reports at once.
  PackagesProgress(std::filesystem::path cache, std::uint64_t expected_growth, Clock::time_point now);

  // The fraction to report (0.1 to 0.884), or nothing when the last walk was less than the interval ago.
  std::optional<double> tick(Clock::time_point now);

  std::uint64_t start_size() const { return start_; }

 private:
  std::filesystem::path cache_;
  std::uint64_t start_;
  std::uint64_t expected_;
  Clock::time_point last_;
};

}  // namespace zv
