// The version every part of the back end reports: CMake's project version, the one number of the build.
#pragma once

namespace zv {

const char* app_version() noexcept;

}  // namespace zv
