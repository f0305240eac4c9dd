// The root of the maker's download server, ending in "/", under which the module catalog and the ffmpeg
// archive lie. The build option ZORVANE_DOWNLOAD_BASE sets it (empty: no server); a
// test-hook build takes ZORVANE_TEST_DOWNLOAD_BASE instead when that variable is set, even to "".
#pragma once

#include <string>

namespace zv {

std::string download_base();

}  // namespace zv
