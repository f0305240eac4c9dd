// File helpers shared by the recorder's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zv::audio::record_testing {

// An empty folder of the test's own, made with a unique name: the temporary folder is shared with every
// other run on the machine (other checkouts run the same tests at the same time), so a fixed name would
// let one run empty another's folder mid-take. Removed when the test program ends.
inline std::filesystem::path fresh_dir(const std::string& name) {
  struct Made {
    std::vector<std::filesystem::path> dirs;
    ~Made() {
      std::error_code ec;
      for (const auto& d : dirs) std::filesystem::remove_all(d, ec);
    }
  };
  static Made made;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string suite = info ? info->test_suite_name() : "record";
  std::string tmpl =
      (std::filesystem::path(::testing::TempDir()) / (suite + "_" + name + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << tmpl;
    return {};
  }
  made.dirs.emplace_back(tmpl);
  return tmpl;
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline uint32_t u32_at(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// A file-size limit makes the write fail part way, as a full disk does; restored on destruction.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
};

// What `command` writes on its standard output (its standard error too with "2>&1"), and "<failed>"
// after it when it ends badly.
inline std::string command_output(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return "<not started>";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  if (::pclose(p) != 0) out += "<failed>";
  return out;
}

// What sox says as it reads a take whole ("Samples read: ..." among it), less the one warning sox 14.4.2
// gives every WAVE_FORMAT_EXTENSIBLE float file: it reads the sub-format, then looks for an extension
// again. Anything else it warns of is the take's fault.
inline std::string sox_read_remarks(const std::filesystem::path& wav) {
  std::string said = command_output("sox -V2 '" + wav.string() + "' -n stat 2>&1");
  const std::string own = "sox WARN wav: wave header missing extended part of fmt chunk\n";
  if (const auto at = said.find(own); at != std::string::npos) said.erase(at, own.size());
  return said;
}

}  // namespace zv::audio::record_testing
