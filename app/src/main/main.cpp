// The studio's process entry.
#include <csignal>
#include <string>
#include <vector>

#include "app/src/main/run.h"

int main(int argc, char** argv) {
  // Before any thread exists: a write to a pipe whose reader is gone (a worker or ffmpeg that ended)
  // must fail with EPIPE where it happens, not end the studio. Children get the default back at start.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  zv::run(args);
}
