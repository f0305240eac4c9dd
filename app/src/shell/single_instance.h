// One running studio per user: the first launch holds an flock on "<id>.lock" in the runtime folder and
// listens on "<id>.sock"; a later launch finds the lock taken, hands its arguments and working folder to
// the first over the socket, and exits.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zv::shell {

class SingleInstance {
 public:
  using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;
  enum class Role { Primary, Secondary, Failed };

  // Primary: this process is the instance; the callback runs (on the guard's thread) for each later
  // launch. Secondary: another instance holds the guard and has been told; the caller exits 0.
  // Failed: the guard could not be set up (no usable runtime folder): the caller runs unguarded.
  static std::unique_ptr<SingleInstance> acquire(const std::string& identifier,
                                                 const std::vector<std::string>& args, Callback on_second,
                                                 Role* role, std::string* error);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  void serve();

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  Callback on_second_;
  std::thread thread_;
};

}  // namespace zv::shell
