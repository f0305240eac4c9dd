// Test runtimes: an AI runtime folder whose venv/bin/python is a shell script (the worker's side of the
// protocol played line by line), or a real venv of Debian's python3; and process checks by pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zv::testing {

inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A valid runtime.json.
inline std::string runtime_json(std::int64_t installed_at = 1700000000000, const char* variant = "\"cpu\"") {
  return std::string("{\"variant\":") + variant +
         ",\"health\":{\"protocol\":1,\"python\":\"3.12.16\",\"torch\":\"2.9.1\",\"cudaBuild\":null,"
         "\"cuda\":false,\"device\":null,\"cudaError\":null},\"installedAt\":" +
         std::to_string(installed_at) + ",\"sizeBytes\":123456}";
}

// venv/bin/python as a shell script with `body`, pyvenv.cfg naming Python 3.11 (so the package goes to
// venv/lib/python3.11/site-packages).
inline void script_interpreter(const std::filesystem::path& runtime, const std::string& body) {
  const auto python = runtime / "venv" / "bin" / "python";
  std::filesystem::create_directories(python.parent_path());
  std::filesystem::remove(python);
  write_text(python, "#!/bin/sh\n" + body);
  std::filesystem::permissions(python, std::filesystem::perms(0755));
  write_text(runtime / "venv" / "pyvenv.cfg", "home = /usr/bin\nversion = 3.11.2\n");
}

inline std::filesystem::path site_packages_311(const std::filesystem::path& runtime) {
  return runtime / "venv" / "lib" / "python3.11" / "site-packages";
}

// Runs a shell command; its standard output, the last line ending removed.
inline std::string command_output(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A venv of Debian's interpreter at runtime/venv: with its system packages (torch, numpy, PyYAML) or
// without (no torch). False when it could not be made.
inline bool debian_venv(const std::filesystem::path& runtime, const std::string& python,
                        bool system_packages) {
  std::filesystem::create_directories(runtime);
  const std::string cmd = "'" + python + "' -m venv --without-pip " +
                          (system_packages ? "--system-site-packages " : "") + "'" +
                          (runtime / "venv").string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The state letter of /proc/<pid>/stat, or 0 when there is no such process.
inline char proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return 0;
  return text[close + 2];
}

// Gone, or a zombie left for a reaper that is not ours.
inline bool process_ended(pid_t pid) {
  const char s = proc_state(pid);
  return s == 0 || s == 'Z' || s == 'X';
}

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The pids a script wrote, one per word, once the file is complete (ends with a line feed).
inline std::vector<pid_t> pids_written(const std::filesystem::path& file) {
  std::vector<pid_t> pids;
  if (!eventually([&] {
        const std::string t = file_text(file);
        return !t.empty() && t.back() == '\n';
      }))
    return pids;
  std::istringstream in(file_text(file));
  for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

}  // namespace zv::testing
