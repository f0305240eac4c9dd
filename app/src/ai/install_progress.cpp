/*
 * Turns byte counts into positions on the installation's bar: bytes received for the download,
 * growth of the cache folder for the packages.
 */
#include "app/src/ai/install_progress.h"

#include <algorithm>

#include "app/src/core/dir_walk.h"

namespace zv {

double uv_download_fraction(std::uint64_t received, std::uint64_t archive_size) {
  if (archive_size == 0) return 0.0;
  const double part = static_cast<double>(received) / static_cast<double>(archive_size);
  return 0.04 * std::min(part, 1.0);
}

std::uint64_t packages_expected_growth(Variant v) {
  return v == Variant::Cuda ? 3'145'728'000u : 608'174'080u;
}

// Starting last_ ten seconds back lets the first tick pass the interval test. cache_ must stay
// declared before start_, which is measured from it.
PackagesProgress::PackagesProgress(std::filesystem::path cache, std::uint64_t expected_growth,
                                   Clock::time_point now)
    : cache_(std::move(cache)),
      start_(dir_size_bytes(cache_)),
      expected_(expected_growth),
      last_(now - std::chrono::seconds(10)) {}

std::optional<double> PackagesProgress::tick(Clock::time_point now) {
  if (now - last_ < kInterval) return std::nullopt;
  last_ = now;
  const std::uint64_t sum = dir_size_bytes(cache_);
  // A cache that uv trimmed below its start size counts as no growth.
  const std::uint64_t growth = sum > start_ ? sum - start_ : 0;
  // Half the expected growth gives 0.1 + 0.8 * 0.5 = 0.5; growth beyond the estimate stops at the
  // cap.
  const double x = expected_ == 0 ? 0.98 : static_cast<double>(growth) / static_cast<double>(expected_);
  return 0.1 + 0.8 * std::min(x, 0.98);
}

}  // namespace zv
