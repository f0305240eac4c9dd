// Test tool: what a careless or hostile user can leave where the program reads a file of its own. A FIFO
// no one writes to holds a blocking open for ever; a link to /dev/zero never ends a read without a cap.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace zv::testing {

struct PlantedFile {
  const char* what;
  // Puts it at `path` (nothing may be there); false when the system refused.
  bool (*make)(const std::filesystem::path& path);
};

inline const PlantedFile kPlantedFiles[] = {
    {"a FIFO", [](const std::filesystem::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
    {"a link to /dev/zero",
     [](const std::filesystem::path& p) {
       std::error_code ec;
       std::filesystem::create_symlink("/dev/zero", p, ec);
       return !ec;
     }},
};

}  // namespace zv::testing
