/*
 * Returns the ZV_APP_VERSION macro; a build that leaves it undefined stops here.
 */
#include "app/src/core/app_version.h"

#ifndef ZV_APP_VERSION
#error "ZV_APP_VERSION comes from the project's version in the top CMakeLists.txt"
#endif

namespace zv {

const char* app_version() noexcept {
  return ZV_APP_VERSION;
}

}  // namespace zv
