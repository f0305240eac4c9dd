// Where a test finds the files of its build folder: from the running test executable's place, not from a
// path written into its compile command, so that the tests of two build folders compile alike and the
// compiler cache serves one to the other. zv_add_tests includes this header in every test source; the
// names are global (no zv::testing) so that nothing they bring into sight shadows GoogleTest's `testing`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The folder of the running test executable (its CMake binary folder).
inline const std::filesystem::path& zv_test_binary_dir() {
  static const std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  return dir;
}

// A file of the build folder, named from its top: the nearest folder above the executable holding
// CMakeCache.txt.
inline std::string zv_build_file(std::string_view from_top) {
  static const std::filesystem::path top = [] {
    std::error_code ec;
    std::filesystem::path d = zv_test_binary_dir();
    while (d != d.root_path() && !std::filesystem::exists(d / "CMakeCache.txt", ec)) d = d.parent_path();
    return d;
  }();
  return (top / from_top).string();
}

// The files a test's build definitions name from the build folder's top (ZV_PROGRAM_PATH "app/zorvane"
// gives ZV_PROGRAM, the program's path in this build folder).
#ifdef ZV_PROGRAM_PATH
#define ZV_PROGRAM zv_build_file(ZV_PROGRAM_PATH)
#endif
#ifdef ZV_ZMOD_PATH
#define ZV_ZMOD zv_build_file(ZV_ZMOD_PATH)
#endif
#ifdef ZV_FAKE_INSTALLER_PATH
#define ZV_FAKE_INSTALLER zv_build_file(ZV_FAKE_INSTALLER_PATH)
#endif
#ifdef ZV_FAKE_NVML_PATH
#define ZV_FAKE_NVML zv_build_file(ZV_FAKE_NVML_PATH)
#endif
#ifdef ZV_UI_DIST_PATH
#define ZV_UI_DIST zv_build_file(ZV_UI_DIST_PATH)
#endif
