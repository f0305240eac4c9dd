// The release manifest the update server answers, read into the release this build would install.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-base/src/result/result.h"

namespace zv::update {

struct Release {
  std::string version;  // the manifest's version text
  std::string current;  // the running version
  std::optional<std::string> notes;
  std::string url;        // the package
  std::string signature;  // minisign signature file, base64-encoded
};

// The package kind this executable was packaged as ("deb", ...), or empty when none was recorded.
std::string_view update_bundle_kind();
// "unknown" when no kind was recorded.
std::string_view update_bundle_type();

// The platform keys tried in order: "linux-x86_64-<kind>" (only with a kind), then "linux-x86_64".
std::vector<std::string> update_platform_keys(std::string_view kind);

// Reads the body of a 2xx answer. Nothing: the version is not above `current` (no release). Failures
// are English texts: the JSON reader's, a field that does not fit, no platform entry for this build.
zv::Result<std::optional<Release>, std::string> release_from_manifest(std::string_view body,
                                                                      std::string_view current,
                                                                      std::string_view kind);

}  // namespace zv::update
