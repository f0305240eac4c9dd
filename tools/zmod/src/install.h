// Package installation: every check of a module package, in order, before and while its files are
// written into a destination folder; and the re-verification of a folder installed earlier.
#pragma once

#include <filesystem>

#include "tools/zmod/src/error.h"
#include "tools/zmod/src/keyring.h"
#include "tools/zmod/src/manifest.h"

namespace zv::zmod {

// The signed members are read with this cap; a longer one is cut and then fails its checks.
inline constexpr std::size_t kSignedMemberCap = 4 * 1024 * 1024;

// Checks the package and extracts it into `dest` (created with its parents). The parsed, validated and
// signature-checked manifest, or the first failure; files already written stay for the caller to discard
// with its staging folder.
Result<Manifest> zmod_install_package(const std::filesystem::path& package, const KeyRing& ring,
                                      const std::filesystem::path& dest);

// Re-reads `dir/manifest.json` and `dir/manifest.sig` (which must be UTF-8) and checks both. The other
// files are checked whenever they are served.
Result<Manifest> zmod_verify_installed(const std::filesystem::path& dir, const KeyRing& ring);

// The reader's own check that a member name stays inside the destination: no NUL, not absolute, no ".."
// that climbs above its start.
bool zip_name_enclosed(std::string_view name);

}  // namespace zv::zmod
