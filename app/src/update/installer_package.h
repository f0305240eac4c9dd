// What an update package holds for this build: a Linux executable (ELF), given as is or as the one ELF
// file of a zip archive. Read in memory, before anything reaches the disk.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zorvane-dsp/src/lib/result.h"

namespace zv::update {

// The installer's bytes; "invalid updater binary format" for anything else (a zip without exactly one
// ELF file among its files included).
zv::Result<std::vector<std::uint8_t>, std::string> installer_from_package(std::span<const std::uint8_t> package);

}  // namespace zv::update
