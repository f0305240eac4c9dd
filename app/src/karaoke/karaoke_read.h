// The short reads behind karaoke_analysis and karaoke_instrumental. No lock: the jobs publish every file
// of a karaoke folder by a rename, so a reader sees the old whole file or the new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/src/karaoke/karaoke_records.h"
#include "app/src/karaoke/karaoke_state.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv::karaoke {

// The prepared analysis: analysis.json that reads, and instrumental.wav a regular file beside it.
// Any failure is nothing. Any thread.
std::optional<Analysis> karaoke_read_analysis(const KaraokeState& state, const std::string& sha256);

// The whole instrumental.wav; "karaoke.missing" when not prepared, "io.error" {detail}. Any thread.
AppResult<std::vector<std::uint8_t>> karaoke_read_instrumental(const KaraokeState& state,
                                                               const std::string& sha256);

// Every byte of a regular file of at most 4 GiB, never waiting on a FIFO or a device; "io.error"
// {detail} otherwise.
AppResult<std::vector<std::uint8_t>> karaoke_file_bytes(const std::filesystem::path& path);

}  // namespace zv::karaoke
