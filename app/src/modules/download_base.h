// The root of the maker's download server, ending in "/": the module catalog lies at
// "<base>zorvane/catalog.json". The build option ZORVANE_DOWNLOAD_BASE sets it (empty: no server); a
// test-hook build takes ZORVANE_TEST_DOWNLOAD_BASE instead when that variable is set, even to "".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::modules {

std::string download_base();

// "<base>zorvane/catalog.json", or none for an empty base.
std::optional<std::string> modules_catalog_url(std::string_view base);

}  // namespace zv::modules
