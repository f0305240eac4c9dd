// What the job, cache and machine report bodies see of Core: the job manager and the two folders whose
// use they report or trim.
#pragma once

#include <filesystem>

namespace zv {
class JobManager;
}

namespace zv::commands {

struct JobsContext {
  JobManager& jobs;
  std::filesystem::path cache_dir;
  std::filesystem::path data_dir;
};

}  // namespace zv::commands
