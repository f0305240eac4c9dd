// Test support: packages signed with the build's own test key by Debian's minisign, and their
// signatures as the manifest carries them (base64 of the signature file).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zorvane-base/src/codec/base64.h"

namespace zv::update::testing {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Signs `file` with the test key; `trusted` is the trusted comment ("version:1.0.1", ...); `legacy` signs
// the file itself ("Ed") instead of its BLAKE2b-512 hash ("ED"). Empty on failure.
inline std::string sign_file(const std::filesystem::path& file, const std::string& trusted,
                             bool legacy = false) {
#ifdef ZV_UPDATE_TEST_KEY
  const auto sig = file.string() + ".minisig";
  std::filesystem::remove(sig);
  std::string cmd = std::string("'") + ZV_MINISIGN + "' -S -s '" + ZV_UPDATE_TEST_KEY + "' -m '" +
                    file.string() + "' -x '" + sig + "' -t '" + trusted + "'" + (legacy ? " -l" : "") +
                    " >/dev/null 2>&1 </dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  const std::string text = read_text(sig);
  return base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
#else
  (void)file;
  (void)trusted;
  (void)legacy;
  return {};
#endif
}

}  // namespace zv::update::testing
