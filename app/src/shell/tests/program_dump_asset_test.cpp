// `zorvane --dump-asset <path>`: the application origin's answer, byte for byte the front end's build.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/src/shell/tests/shell_test_files.h"

namespace {
namespace fs = std::filesystem;

// Starts the real program once for each requested path, cuts its output into a status, headers and
// a body, and compares them with the files of the build directory. run() does the process work for
// both dump() and openssl_source(), so the expected policy hashes come from openssl and not from
// the program. One test covers addresses that get the page, the other walks the files of the
// build. When the output has no blank line, only exit_status is filled in.
struct Dump {
  int exit_status = -1;
  std::string status;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Runs a program with arguments (no shell) and answers its whole standard output.
std::pair<int, std::string> run(std::vector<std::string> argv) {
  // out[0] is the read end and out[1] the write end. A status of -1 stands both for a pipe that
  // could not be made and for a child that did not exit normally.
  int out[2];
  if (::pipe(out) != 0) return {-1, ""};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    // execv wants writable, null-terminated pointers. They point into argv, which is taken by
    // value and outlives the call. execv does not search PATH, so argv[0] has to be a full path.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  std::array<char, 65536> buf;
  // read() returns 0 only when every write end is closed, which is why the parent closes its own
  // copy first. Reading comes before waitpid because a child with more output than the pipe holds
  // would block in write and never exit.
  for (ssize_t n; (n = ::read(out[0], buf.data(), buf.size())) > 0;)
    text.append(buf.data(), static_cast<size_t>(n));
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
}

Dump dump(const std::string& path) {
  auto [status, text] = run({ZV_PROGRAM, "--dump-asset", path});
  Dump d;
  d.exit_status = status;
  // The first blank line ends the head. Later ones belong to the body and stay in it.
  const size_t blank = text.find("\n\n");
  if (blank == std::string::npos) return d;
  std::istringstream head(text.substr(0, blank));
  std::getline(head, d.status);
  for (std::string line; std::getline(head, line);) {
    // Only the first ": " separates name from value: the policy's own value contains "ipc: http:"
    // further on and must stay whole.
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) d.headers[line.substr(0, colon)] = line.substr(colon + 2);
  }
  d.body = text.substr(blank + 2);
  return d;
}

using zv::shell::test::read_file;

// The policy hash source of a file, as openssl computes it.
std::string openssl_source(const fs::path& file) {
  // run() starts no shell by itself, so the pipe between openssl and base64 needs /bin/sh.
  auto [status, out] =
      run({"/bin/sh", "-c", "openssl dgst -sha256 -binary '" + file.string() + "' | base64"});
  EXPECT_EQ(status, 0);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return "'sha256-" + out + "'";
}

TEST(DumpAsset, EveryPathWithoutAFileIsThePageWithItsPolicy) {
  const fs::path dist = ZV_UI_DIST;
  fs::path notices, bundle;
  for (const auto& e : fs::directory_iterator(dist / "assets")) {
    // The build puts a variable part in these names, so they are found by prefix. The ".js" ending
    // leaves out a neighbour such as index-x.js.map.
    const std::string name = e.path().filename().string();
    if (name.starts_with("notices-") && name.ends_with(".js")) notices = e.path();
    if (name.starts_with("index-") && name.ends_with(".js")) bundle = e.path();
  }
  ASSERT_FALSE(notices.empty());
  ASSERT_FALSE(bundle.empty());
  // Compared as one exact string, so the order of the sources counts: the notices hash comes
  // before the bundle hash.
  const std::string policy =
      "default-src 'self'; script-src 'self' zorvane-module: http://zorvane-module.localhost " +
      openssl_source(notices) + " " + openssl_source(bundle) +
      "; img-src 'self' asset: http://asset.localhost zorvane-module: http://zorvane-module.localhost data: "
      "blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; media-src 'self' blob:; connect-src "
      "'self' ipc: http://ipc.localhost";
  const std::string page = read_file(dist / "index.html");
  for (const char* path : {"/", "/index.html", "/projets", "/assets/", "/bibliotheque/", "/m/x/y"}) {
    const Dump d = dump(path);
    EXPECT_EQ(d.exit_status, 0) << path;
    EXPECT_EQ(d.status, "200") << path;
    EXPECT_EQ(d.headers.at("Content-Type"), "text/html") << path;
    EXPECT_EQ(d.headers.at("Content-Security-Policy"), policy) << path;
    // Exactly the two headers checked above; an additional one fails here.
    EXPECT_EQ(d.headers.size(), 2u) << path;
    EXPECT_TRUE(d.body == page) << path;
  }
}

TEST(DumpAsset, EveryFileOfTheBuildComesOutUnchanged) {
  const fs::path dist = ZV_UI_DIST;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file() || e.path().filename() == "index.html") continue;
    ++files;
    std::string key = "/";
    // For example, <dist>/assets/a.js is asked for as /assets/a.js.
    key += fs::relative(e.path(), dist).generic_string();
    const std::string ext = e.path().extension().string();
    const std::map<std::string, std::string> types{{".js", "text/javascript"},
                                                   {".css", "text/css"},
                                                   {".map", "application/json"},
                                                   {".woff2", "font/woff2"}};
    const Dump d = dump(key);
    EXPECT_EQ(d.status, "200") << key;
    // Stops before types.at() would throw. A new kind of file in the build needs its entry in the
    // table above.
    ASSERT_TRUE(types.count(ext)) << key;
    EXPECT_EQ(d.headers.at("Content-Type"), types.at(ext)) << key;
    EXPECT_EQ(d.headers.count("Content-Security-Policy"), 0u) << key;
    EXPECT_TRUE(d.body == read_file(e.path())) << key << " differs from the build";
  }
  // Without this bound an empty build directory would pass, since the loop would check nothing.
  EXPECT_GE(files, 3u);
}

}  // namespace
