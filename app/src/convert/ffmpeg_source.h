// Where the ffmpeg build comes from: its archive (name, size, SHA-256) and the two download sources.
// All are build options; a test-hook build takes ZORVANE_TEST_FFMPEG_ARCHIVE=<size>:<sha256>,
// ZORVANE_TEST_FFMPEG_MIRROR and the modules' ZORVANE_TEST_DOWNLOAD_BASE from the environment instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

struct FfmpegArchive {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

FfmpegArchive ffmpeg_archive();

// Why this build cannot download the archive, or nothing: it holds no published digest to check the
// bytes against ("modules.noDigest"). Said by the view before a click, and by the command and the job.
std::optional<AppError> ffmpeg_download_unavailable(const FfmpegArchive& archive);

// Source 1 (the download server's "zorvane/ffmpeg/<name>") and source 2 (the public build project's
// release "<mirror>autobuild-2026-12-06-12-40/<name>"), each none when its base address is empty.
std::vector<std::optional<std::string>> ffmpeg_source_urls(const FfmpegArchive& archive);

}  // namespace zv
