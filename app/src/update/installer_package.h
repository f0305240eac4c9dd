// What an update package holds for this build: a Linux executable (ELF), given as is or as the one ELF
// file of a zip archive, read from the package's bytes (a mapped file).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zorvane-base/src/result/result.h"

namespace zv::update {

// The installer's bytes; "invalid updater binary format" for anything else (a zip without exactly one
// ELF file among its files included).
zv::Result<std::vector<std::uint8_t>, std::string> installer_from_package(
    std::span<const std::uint8_t> package);

// The same installer written to `fd` as it is read (a zip's entry in blocks), never whole in memory;
// the system's text when a write fails.
zv::Result<void, std::string> installer_write(std::span<const std::uint8_t> package, int fd);

}  // namespace zv::update
