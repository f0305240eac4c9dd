// Where the installation takes uv from: the release archive's address, size and SHA-256, build options
// with the production values. A test-hook build takes ZORVANE_TEST_UV_URL, ZORVANE_TEST_UV_SIZE and
// ZORVANE_TEST_UV_SHA256 instead when they are set (the address only on the loopback host); other builds
// read no such variable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

inline constexpr std::string_view kUvVersion = "0.13.12";
inline constexpr std::string_view kUvPythonVersion = "3.12.16";

struct UvSource {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;     // 64 lower-case hexadecimal digits
  bool stand_in = false;  // a test build's uv from the loopback host, which checks no package digest
};

UvSource uv_source();

// True when the source names a real archive: a size and a digest that are not the placeholders a build
// without the published values carries (size 0, or a digest of zeros or of the wrong form).
bool uv_source_published(const UvSource& source);

// The archive's name in "downloads": "uv-<version>" and the address's extension (".tar.gz", ".zip" ...).
std::string uv_archive_file_name(std::string_view url);

}  // namespace zv
