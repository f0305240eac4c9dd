// The studio's process entry.
#include <string>
#include <vector>

#include "app/src/main/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  zv::run(args);
}
